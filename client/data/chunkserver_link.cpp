#include "data/chunkserver_link.h"

#include "data/chunkserver_io.h"

namespace mfs {

bool TChunkServerLink::ConnectTo(const host_rec& server, bool fresh) {
  if (FConn.IsTo(server)) return true;
  return FConn.Open(server, fresh ? 0 : kChunkServerKeepMs, cs::kReaderConnectTimeoutMs, FRecvBuf, false);
}

bool TChunkServerLink::ReadOnce(uint64_t chunkId, uint32_t version, uint32_t offset, uint32_t n, uint8_t* buf) {
  if (FMfsc.ReadBlock(FConn.Sock(), chunkId, version, offset, n, buf, FStaging, &FConn.Armed()) == 0) {
    FConn.Touch();
    return true;
  }
  // What is left of a failed answer must never be read as the next one.
  FConn.Close(cs::kCloseDrainMs);
  return false;
}

bool TChunkServerLink::Read(const host_rec& server, uint64_t chunkId, uint32_t version, uint32_t offset, uint32_t n,
                            uint8_t* buf) {
  if (!ConnectTo(server, false)) return false;
  const bool idle = TickCount() - FConn.LastUse() > cs::kStaleAfterMs;
  if (ReadOnce(chunkId, version, offset, n, buf)) return true;
  // The server may only have closed a connection it saw idle: that is no failure of its own.
  return idle && ConnectTo(server, true) && ReadOnce(chunkId, version, offset, n, buf);
}

}  // namespace mfs
