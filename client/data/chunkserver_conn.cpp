#include "data/chunkserver_conn.h"

#include "data/chunkserver_io.h"
#include "platform/platform.h"

namespace mfs {

namespace {

// A kept connection may have served the other direction: its buffer is set once on a change.
void SizeBuffer(TKeptSocket& k, int bufSize, bool forWrite) {
  if (bufSize <= 0) return;
  int& now = forWrite ? k.sendBuf : k.recvBuf;
  if (now == bufSize) return;
  if (forWrite)
    TcpSendBufSize(k.sock, bufSize);
  else
    TcpRecvBufSize(k.sock, bufSize);
  now = bufSize;
}

}  // namespace

bool TCsConnection::Open(const host_rec& server, uint32_t maxIdleMs, uint32_t connectMs, int bufSize, bool forWrite) {
  if (IsTo(server)) return true;
  Keep();
  TKeptSocket kept;
  if (maxIdleMs > 0 && FPool.Take(server, maxIdleMs, kept)) {
    FConn = kept;
    FReused = true;
    SizeBuffer(FConn, bufSize, forWrite);
    return true;
  }
  FReused = false;
  FConn = TKeptSocket{};
  FConn.sock = TcpSocket();
  if (FConn.sock == INVALID_SOCK) return false;
  // A reader's receive buffer counts before the connect (it sets the window offered); a
  // writer sets its options once connected.
  if (!forWrite) {
    TcpNoDelay(FConn.sock);
    SizeBuffer(FConn, bufSize, false);
  }
  if (TcpConnect(FConn.sock, server.addr, server.port, connectMs) < 0) {
    Close(cs::kCloseDrainMs);
    return false;
  }
  if (forWrite) {
    TcpNoDelay(FConn.sock);
    SizeBuffer(FConn, bufSize, true);
  }
  FConn.server = server;
  FConn.lastUse = TickCount();
  FPool.Stamp(FConn);
  return true;
}

}  // namespace mfs
