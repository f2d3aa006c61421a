#include "data/chunkserver_link.h"

#include "data/chunkserver_io.h"

namespace mfs {

bool TChunkServerLink::ConnectTo(const host_rec& server) {
  if (FSock != INVALID_SOCK && (FServer.addr != server.addr || FServer.port != server.port)) Close();
  if (FSock != INVALID_SOCK) return true;
  FSock = TcpSocket();
  if (FSock == INVALID_SOCK) return false;
  TcpNoDelay(FSock);
  if (FRecvBuf > 0) TcpRecvBufSize(FSock, FRecvBuf);
  if (TcpConnect(FSock, server.addr, server.port, cs::kReaderConnectTimeoutMs) < 0) {
    TcpClose(FSock, cs::kCloseDrainMs);
    return false;
  }
  FServer = server;
  FLastUse = TickCount();
  return true;
}

bool TChunkServerLink::ReadOnce(uint64_t chunkId, uint32_t version, uint32_t offset, uint32_t n, uint8_t* buf) {
  if (FMfsc.ReadBlock(FSock, chunkId, version, offset, n, buf, FStaging) == 0) {
    FLastUse = TickCount();
    return true;
  }
  // What is left of a failed answer must never be read as the next one.
  TcpClose(FSock, cs::kCloseDrainMs);
  return false;
}

bool TChunkServerLink::Read(const host_rec& server, uint64_t chunkId, uint32_t version, uint32_t offset, uint32_t n,
                            uint8_t* buf) {
  const bool kept = FSock != INVALID_SOCK && FServer.addr == server.addr && FServer.port == server.port;
  const bool idle = kept && TickCount() - FLastUse > cs::kStaleAfterMs;
  if (!ConnectTo(server)) return false;
  if (ReadOnce(chunkId, version, offset, n, buf)) return true;
  // The server may only have closed a connection it saw idle: that is no failure of its own.
  return idle && ConnectTo(server) && ReadOnce(chunkId, version, offset, n, buf);
}

}  // namespace mfs
