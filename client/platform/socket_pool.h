// Connections kept between their users, per server (address and port). A user takes one,
// uses it for whole exchanges only and gives it back; one that failed, or may hold a part
// of an answer, is closed instead. One left unused longer than the idle time is closed by
// whoever looks next (a take, a give, the session's keep-alive), all of them when the
// session closes or registers again. Used by several threads at once; a connection is used
// by one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/tcp.h"

namespace mfs {

struct TKeptSocket {
  TSocket sock = INVALID_SOCK;
  host_rec server{0, 0};
  uint32_t lastUse = 0;  // tick count of its last whole exchange (or its connect)
  TTcpArmed armed;       // the socket's time-outs as last set
  int recvBuf = 0;       // its buffer sizes as last set (0: the system's)
  int sendBuf = 0;
  uint32_t epoch = 0;    // the pool's epoch when it was made: one made before CloseAll is not kept
};

class TSocketPool {
 public:
  explicit TSocketPool(uint32_t idleMs) : FIdleMs(idleMs) {}
  ~TSocketPool() { CloseAll(); }
  TSocketPool(const TSocketPool&) = delete;
  TSocketPool& operator=(const TSocketPool&) = delete;

  // Takes the kept connection to server used last, if one was unused for at most maxIdleMs;
  // false (out untouched) when there is none.
  bool Take(const host_rec& server, uint32_t maxIdleMs, TKeptSocket& out);
  // Stamps a connection just made with the pool's epoch.
  void Stamp(TKeptSocket& s) const;
  // Keeps s for the next user; s is left without a socket.
  void Give(TKeptSocket& s);
  // Closes those unused longer than the idle time.
  void DropIdle();
  // Closes every kept connection; those in use are closed when they come back.
  void CloseAll();
  size_t Kept() const;

  // Kept at most per server and in all; beyond that a connection given back is closed.
  static constexpr size_t kMaxPerServer = 16;
  static constexpr size_t kMaxKept = 64;

 private:
  void CloseIdleLocked(uint32_t now, std::vector<TSocket>& closing);

  const uint32_t FIdleMs;
  mutable std::mutex FLock;
  std::vector<TKeptSocket> FKept;  // oldest first
  uint32_t FEpoch = 0;
};

}  // namespace mfs
