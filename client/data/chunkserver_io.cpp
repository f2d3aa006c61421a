#include "data/chunkserver_io.h"

#include <atomic>

namespace mfs {
namespace cs {

namespace {
std::atomic<uint32_t> g_ioTimeout{kDefaultIoTimeoutMs};
}

uint32_t IoTimeout() { return g_ioTimeout.load(std::memory_order_relaxed); }

void SetIoTimeout(uint32_t ms) {
  g_ioTimeout.store(ms ? ms : kDefaultIoTimeoutMs, std::memory_order_relaxed);
}

}  // namespace cs
}  // namespace mfs
