#include "data/mfs_chunk_write.h"

#include "data/chunkserver_io.h"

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

}  // namespace mfs
