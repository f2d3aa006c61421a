/*
 * Keeps idle connections in one list, oldest first, under one mutex. Take, Give and DropIdle each
 * first sweep out those idle longer than FIdleMs, and CloseAll bumps the epoch so connections out
 * in use are closed when given back. Sockets are gathered under the lock and closed after it is
 * released, so a slow close never holds up other threads.
 */
#include "platform/socket_pool.h"

#include <algorithm>

#include "platform/platform.h"

namespace mfs {

namespace {

bool Same(const host_rec& a, const host_rec& b) { return a.addr == b.addr && a.port == b.port; }

// Every answer was read whole, so there is nothing to drain.
void CloseAllOf(std::vector<TSocket>& socks) {
  for (TSocket& s : socks) TcpClose(s, 0);
}

}  // namespace

void TSocketPool::CloseIdleLocked(uint32_t now, std::vector<TSocket>& closing) {
  // Unsigned subtraction survives the tick counter's wrap: lastUse 0xFFFFFFF0 and now 0x10 give 32
  // ms.
  auto idle = [&](const TKeptSocket& k) { return now - k.lastUse > FIdleMs; };
  for (const TKeptSocket& k : FKept)
    if (idle(k)) closing.push_back(k.sock);
  FKept.erase(std::remove_if(FKept.begin(), FKept.end(), idle), FKept.end());
}

bool TSocketPool::Take(const host_rec& server, uint32_t maxIdleMs, TKeptSocket& out) {
  std::vector<TSocket> closing;
  bool found = false;
  {
    std::lock_guard<std::mutex> g(FLock);
    const uint32_t now = TickCount();
    CloseIdleLocked(now, closing);
    // Searches from the back, the most recently given, since FKept is kept oldest first.
    for (size_t i = FKept.size(); i-- > 0;) {
      if (!Same(FKept[i].server, server) || now - FKept[i].lastUse > maxIdleMs) continue;
      out = FKept[i];
      FKept.erase(FKept.begin() + std::ptrdiff_t(i));
      found = true;
      break;
    }
  }
  // Closed outside the lock.
  CloseAllOf(closing);
  return found;
}

void TSocketPool::Stamp(TKeptSocket& s) const {
  std::lock_guard<std::mutex> g(FLock);
  s.epoch = FEpoch;
}

void TSocketPool::Give(TKeptSocket& s) {
  if (s.sock == INVALID_SOCK) return;
  std::vector<TSocket> closing;
  {
    std::lock_guard<std::mutex> g(FLock);
    const uint32_t now = TickCount();
    CloseIdleLocked(now, closing);
    const size_t forServer = size_t(
        std::count_if(FKept.begin(), FKept.end(), [&](const TKeptSocket& k) { return Same(k.server, s.server); }));
    // A socket from before the last CloseAll, already idle too long, or over either cap is closed
    // instead of kept.
    if (s.epoch != FEpoch || now - s.lastUse > FIdleMs || forServer >= kMaxPerServer || FKept.size() >= kMaxKept) {
      closing.push_back(s.sock);
    } else {
      FKept.push_back(s);
    }
  }
  // The caller's socket is cleared whether it was kept or closed.
  s.sock = INVALID_SOCK;
  CloseAllOf(closing);
}

void TSocketPool::DropIdle() {
  std::vector<TSocket> closing;
  {
    std::lock_guard<std::mutex> g(FLock);
    CloseIdleLocked(TickCount(), closing);
  }
  CloseAllOf(closing);
}

void TSocketPool::CloseAll() {
  std::vector<TSocket> closing;
  {
    std::lock_guard<std::mutex> g(FLock);
    ++FEpoch;
    for (const TKeptSocket& k : FKept) closing.push_back(k.sock);
    FKept.clear();
  }
  CloseAllOf(closing);
}

size_t TSocketPool::Kept() const {
  std::lock_guard<std::mutex> g(FLock);
  return FKept.size();
}

}  // namespace mfs
