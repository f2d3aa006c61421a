#include "data/mfs_chunk_write.h"

#include <string>

#include "base/wire.h"
#include "data/chunkserver_io.h"
#include "platform/platform.h"

namespace mfs {

int32_t AskChunkForWrite(TMfsClient& c, uint32_t inode, uint32_t chunkIdx, TChunkWriteLease& lease) {
  int32_t r = c.WriteChunkInit(inode, chunkIdx, lease.fileSize, lease.chunkId, lease.chunkVer, lease.list, lease.count);
  if (r != 0) return r;
  if (lease.count == 0) return -1;
  if (lease.count > kHostListMax) lease.count = kHostListMax;
  return 0;
}

int32_t ConnectChunkWrite(const TChunkWriteLease& lease, int sendBufSize, TCsConnection& conn) {
  conn.Close(cs::kCloseDrainMs);
  return conn.Open(lease.list[0], cs::kStaleAfterMs, cs::kWriterConnectTimeoutMs, sendBufSize, true) ? 0 : -1;
}

void FinishChunkWrite(TMfsClient& c, TCsConnection& conn, uint64_t chunkId, uint32_t version) {
  if (!conn.IsOpen()) return;
  uint8_t msg[cs::kHeadSize + cs::kWriteFinishBodySize];
  WireWriter(msg, sizeof msg).u32(cs::CLTOCS_WRITE_FINISH).u32(cs::kWriteFinishBodySize).u64(chunkId).u32(version);
  if (TcpWrite(conn.Sock(), msg, sizeof msg, cs::IoTimeout(), &conn.Armed().send) != int(sizeof msg)) {
    c.Log(MFS_LOG_ERRO, U16("writechunk; WRITE_FINISH tcpwrite error"), uint32_t(NetLastError()));
    conn.Close(0);
    return;
  }
  conn.Touch();
  conn.Keep();
}

int32_t CheckChunkStored(TMfsClient& c, uint32_t inode, uint32_t chunkIdx, uint64_t chunkId, uint64_t& length) {
  TChunkWriteLease found;
  length = 0;
  int32_t r = c.Connect();
  if (r == 0) r = c.ReadChunk(inode, chunkIdx, found.fileSize, found.chunkId, found.chunkVer, found.list, found.count);
  if (r != 0) return r;
  if (found.chunkId != chunkId || found.count == 0) {
    c.Log(MFS_LOG_ERRO,
          Utf8ToUtf16("writechunk; chunk " + std::to_string(chunkIdx) + " has no valid copy after its commit (servers: " +
                      std::to_string(found.count) + ")"),
          0);
    return -1;
  }
  length = found.fileSize;
  return 0;
}

}  // namespace mfs
