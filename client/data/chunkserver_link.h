// One chunk-server connection for block reads, kept while the server stays the same and
// handed back to the session's pool after whole answers (another server, Close, the end of
// the reader), so the next file or chunk on that server needs no new connection. A chunk
// server closes a connection that has had no request for about 5 s, and the client learns
// of it only when it next uses the connection; a read that fails on a connection that had
// been idle is therefore tried once more on a fresh connection to the same server before
// that server counts as failed. A server that does not answer at all (hung) fails by the
// time-out. A failed read never leaves its connection for another.
#pragma once

#include <cstdint>

#include "data/chunkserver_conn.h"
#include "platform/platform.h"
#include "platform/tcp.h"
#include "session/mfs_client.h"

namespace mfs {

class TChunkServerLink {
 public:
  // recvBuf: the socket's receive buffer (0 leaves the system's).
  TChunkServerLink(TMfsClient& c, int recvBuf) : FMfsc(c), FRecvBuf(recvBuf), FConn(c) {}
  ~TChunkServerLink() { Close(); }
  TChunkServerLink(const TChunkServerLink&) = delete;
  TChunkServerLink& operator=(const TChunkServerLink&) = delete;

  // Reads n bytes at offset of the chunk from server into buf (ReadBlock): true when all
  // came; false when the server failed (no connection, or the read failed on a fresh one).
  bool Read(const host_rec& server, uint64_t chunkId, uint32_t version, uint32_t offset, uint32_t n, uint8_t* buf);
  // Lets go of the connection: every answer on it was read whole, so it is kept for others
  // (the pool closes it once it has been idle too long).
  void Close() { FConn.Keep(); }
  // The server of the open connection, or {0, 0}.
  host_rec Server() const { return FConn.IsOpen() ? FConn.Server() : host_rec{0, 0}; }

 private:
  bool ConnectTo(const host_rec& server, bool fresh);
  bool ReadOnce(uint64_t chunkId, uint32_t version, uint32_t offset, uint32_t n, uint8_t* buf);

  TMfsClient& FMfsc;
  int FRecvBuf;
  TCsConnection FConn;
  TPageBytes FStaging;    // receive buffer of ReadBlock
};

}  // namespace mfs
