/*
 * Queues deferred chores per session in one map, keyed by the session's address and guarded by one
 * mutex. DeferChore appends a chore. RunChores takes a session's whole queue out, runs it outside
 * the lock, and puts back the chores not yet done.
 */
#include "frame/session_chores.h"

#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

namespace dolmen {

namespace {

std::mutex gLock;
std::map<mfs::TMfsClient*, std::deque<TSessionChore>> gChores;

}  // namespace

void DeferChore(mfs::TMfsClient& session, TSessionChore chore) noexcept {
  try {
    std::lock_guard<std::mutex> g(gLock);
    std::deque<TSessionChore>& list = gChores[&session];
    list.push_back(std::move(chore));
    // The 65th chore pushes out the oldest.
    if (list.size() > kMaxChoresPerSession) list.pop_front();
  } catch (...) {
  }
}

size_t RunChores(mfs::TMfsClient& session) noexcept {
  try {
    std::deque<TSessionChore> list;
    {
      std::lock_guard<std::mutex> g(gLock);
      auto it = gChores.find(&session);
      if (it == gChores.end()) return 0;
      list.swap(it->second);
      // Erased so that chores deferred while these run start a fresh queue.
      gChores.erase(it);
    }
    // Run without the list's lock: a chore talks to the master.
    std::deque<TSessionChore> left;
    for (TSessionChore& chore : list) {
      bool done = false;
      try {
        // On a disconnected session a chore is kept without running.
        done = !session.GetConnected() ? false : chore(session);
      } catch (...) {
        done = true;  // a chore that throws would throw again
      }
      if (!done) left.push_back(std::move(chore));
    }
    if (left.empty()) return 0;
    std::lock_guard<std::mutex> g(gLock);
    std::deque<TSessionChore>& list2 = gChores[&session];
    // Leftovers go in front of chores deferred meanwhile, so the trim below drops the oldest
    // first.
    list2.insert(list2.begin(), std::make_move_iterator(left.begin()),
                 std::make_move_iterator(left.end()));
    while (list2.size() > kMaxChoresPerSession) list2.pop_front();
    // The count includes chores deferred during the run.
    return list2.size();
  } catch (...) {
    return 0;
  }
}

size_t PendingChores(mfs::TMfsClient& session) noexcept {
  std::lock_guard<std::mutex> g(gLock);
  auto it = gChores.find(&session);
  return it == gChores.end() ? 0 : it->second.size();
}

void DropChores() noexcept {
  std::lock_guard<std::mutex> g(gLock);
  gChores.clear();
}

}  // namespace dolmen
