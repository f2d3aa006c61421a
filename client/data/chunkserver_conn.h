// One chunk-server connection in use, taken from the session's pool of kept connections or
// made anew, with the record of its time-outs (set once per connection, not per call: under
// Wine every setting costs two round trips to its server). It goes back to the pool only
// through Keep, after whole exchanges; otherwise (a failure, destruction) it is closed.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "platform/socket_pool.h"
#include "platform/tcp.h"
#include "session/mfs_client.h"

namespace mfs {

class TCsConnection {
 public:
  explicit TCsConnection(TMfsClient& c) : FPool(c.ChunkServerPool()) {}
  ~TCsConnection() { Close(0); }
  TCsConnection(const TCsConnection&) = delete;
  TCsConnection& operator=(const TCsConnection&) = delete;

  // A connection to server: a kept one unused for at most maxIdleMs (0: always a new one),
  // else a new one (with TCP_NODELAY and, when bufSize > 0, that receive or send buffer).
  // False when none could be made. An open connection to another server is kept first.
  bool Open(const host_rec& server, uint32_t maxIdleMs, uint32_t connectMs, int bufSize, bool forWrite);
  // A whole exchange is done: its time is what the pool measures idleness from.
  void Touch() { FConn.lastUse = TickCount(); }
  uint32_t LastUse() const { return FConn.lastUse; }
  // Every exchange is whole: back to the pool for the next user.
  void Keep() { FPool.Give(FConn); }
  // Something failed, or may be left half-read or half-sent.
  void Close(uint32_t drainMs) { TcpClose(FConn.sock, drainMs); }

  bool IsOpen() const { return FConn.sock != INVALID_SOCK; }
  TSocket Sock() const { return FConn.sock; }
  const host_rec& Server() const { return FConn.server; }
  bool IsTo(const host_rec& server) const {
    return IsOpen() && FConn.server.addr == server.addr && FConn.server.port == server.port;
  }
  // Taken from the pool.
  bool Reused() const { return FReused; }
  TTcpArmed& Armed() { return FConn.armed; }

 private:
  TSocketPool& FPool;
  TKeptSocket FConn;
  bool FReused = false;
};

}  // namespace mfs
