// The steps that start and end writing one chunk, shared by the sequential file writer and
// the streamed upload: ask the master for the chunk, then take a connection to the first
// server it lists (a kept one when there is one) for the write open along the chain of the
// others; at the end WRITE_FINISH lets the connection be kept for the next chunk or file.
#pragma once

#include <cstdint>

#include "data/chunkserver_conn.h"
#include "platform/tcp.h"
#include "session/mfs_client.h"

namespace mfs {

struct TChunkWriteLease {
  uint64_t fileSize = 0;  // the file's length as the master reported it
  uint64_t chunkId = 0;
  uint32_t chunkVer = 0;
  THostList list = {};
  uint16_t count = 0;
};

// WriteChunkInit: 0 with at least one server listed; the master's result; -1 when it lists
// no server (then no chunk counts as open).
int32_t AskChunkForWrite(TMfsClient& c, uint32_t inode, uint32_t chunkIdx, TChunkWriteLease& lease);

// A connection to the lease's first server for a write (the given send buffer): a kept one
// unused for less than cs::kStaleAfterMs (one older may have been closed by its server, and
// a write is not tried again on the spot), else a new one. 0, or -1 with none open.
int32_t ConnectChunkWrite(const TChunkWriteLease& lease, int sendBufSize, TCsConnection& conn);

// Ends the chunk's write on its server once every status is read (WRITE_FINISH, which the
// server does not answer) and keeps the connection; it is closed when that fails.
void FinishChunkWrite(TMfsClient& c, TCsConnection& conn, uint64_t chunkId, uint32_t version);

// After a chunk's commit: the master must still name at least one server holding this very
// chunk. A server that acknowledged the data and died before it closed the chunk leaves no
// valid copy (its checksums were never written), and the master shows that as a chunk
// without servers. 0 with length = the file's length as the master now reports it; the
// master's result; -1 when the chunk has no server or is another chunk.
int32_t CheckChunkStored(TMfsClient& c, uint32_t inode, uint32_t chunkIdx, uint64_t chunkId, uint64_t& length);

// The same check sent with the chunk's commit (WriteChunkDone) in one round trip. Returns the
// commit's result (not 0: the chunk stays open); after a commit, `result` and `length` hold
// the check's verdict as CheckChunkStored gives it. A link lost before the check's answer is
// checked again on a new one.
struct TChunkStoredCheck {
  uint32_t chunkIdx = 0;
  int32_t result = -1;
  uint64_t length = 0;
};
int32_t CommitAndCheckStored(TMfsClient& c, uint32_t inode, uint64_t chunkId, uint64_t fileSize,
                             TChunkStoredCheck& check);

}  // namespace mfs
