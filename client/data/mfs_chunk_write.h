// The two steps that start writing one chunk, shared by the sequential file writer and the
// streamed upload: ask the master for the chunk, then connect to the first server it lists
// and open the write along the chain of the others.
#pragma once

#include <cstdint>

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

// Connects to the lease's first server (TCP_NODELAY, the given send buffer), opens the write
// with the chain of the others and reads its status. 0 with sock open; -1 with sock closed.
int32_t OpenChunkWrite(TMfsClient& c, const TChunkWriteLease& lease, int sendBufSize, TSocket& sock);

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
