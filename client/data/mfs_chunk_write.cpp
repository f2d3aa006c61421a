#include "data/mfs_chunk_write.h"

#include <string>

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

int32_t OpenChunkWrite(TMfsClient& c, const TChunkWriteLease& lease, int sendBufSize, TSocket& sock) {
  TcpClose(sock, cs::kCloseDrainMs);
  sock = TcpSocket();
  if (sock == INVALID_SOCK) return -1;
  if (TcpConnect(sock, lease.list[0].addr, lease.list[0].port, cs::kWriterConnectTimeoutMs) < 0) {
    TcpClose(sock, cs::kCloseDrainMs);
    return -1;
  }
  TcpNoDelay(sock);
  TcpSendBufSize(sock, sendBufSize);
  if (c.WriteBlockInit(sock, lease.chunkId, lease.chunkVer, lease.list, lease.count) != 0 ||
      c.WriteBlockReadStatus(sock, lease.chunkId, 0) != 0) {
    TcpClose(sock, cs::kCloseDrainMs);
    return -1;
  }
  return 0;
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
