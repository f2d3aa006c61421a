// Starting the threads of a streamed transfer (upload or download): each thread counts in
// `running` (under `lock`) from before it starts, and takes itself off that count as it ends.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace mfs {

// Starts count threads running body(index); false when one could not be had (those already
// started run on: the caller stops them and joins `threads`). Each thread has its own copy
// of body.
template <typename Body>
bool StartStreamThreads(uint32_t count, std::mutex& lock, int& running, std::vector<std::thread>& threads,
                        const Body& body) {
  for (uint32_t i = 0; i < count; ++i) {
    {
      std::lock_guard<std::mutex> g(lock);
      ++running;
    }
    try {
      threads.emplace_back([body, i] { body(i); });
    } catch (...) {
      std::lock_guard<std::mutex> g(lock);
      --running;
      return false;
    }
  }
  return true;
}

}  // namespace mfs
