// One kept connection to a chunk server for block reads. A chunk server closes a connection
// that has had no request for about 5 s, and the client learns of it only when it next uses
// the connection; a read that fails on a connection that had been idle is therefore tried
// once more on a fresh connection to the same server before that server counts as failed.
// A server that does not answer at all (hung) fails by the time-out.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "platform/tcp.h"
#include "session/mfs_client.h"

namespace mfs {

class TChunkServerLink {
 public:
  // recvBuf: the socket's receive buffer (0 leaves the system's); drainMs: how long a close
  // lets the server finish when the link leaves a connection that worked (another server,
  // Close, destruction).
  TChunkServerLink(TMfsClient& c, int recvBuf, uint32_t drainMs) : FMfsc(c), FRecvBuf(recvBuf), FDrainMs(drainMs) {}
  ~TChunkServerLink() { Close(); }
  TChunkServerLink(const TChunkServerLink&) = delete;
  TChunkServerLink& operator=(const TChunkServerLink&) = delete;

  // Reads n bytes at offset of the chunk from server into buf (ReadBlock): true when all
  // came; false when the server failed (no connection, or the read failed on a fresh one).
  bool Read(const host_rec& server, uint64_t chunkId, uint32_t version, uint32_t offset, uint32_t n, uint8_t* buf);
  void Close() { TcpClose(FSock, FDrainMs); }
  // The server of the open connection, or {0, 0}.
  host_rec Server() const { return FSock != INVALID_SOCK ? FServer : host_rec{0, 0}; }

 private:
  bool ConnectTo(const host_rec& server);
  bool ReadOnce(uint64_t chunkId, uint32_t version, uint32_t offset, uint32_t n, uint8_t* buf);

  TMfsClient& FMfsc;
  int FRecvBuf;
  uint32_t FDrainMs;
  TSocket FSock = INVALID_SOCK;
  host_rec FServer{0, 0};
  uint32_t FLastUse = 0;  // tick count of the last request answered on FSock
  TPageBytes FStaging;    // receive buffer of ReadBlock
};

}  // namespace mfs
