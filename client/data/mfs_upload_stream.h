// One stream of a streamed upload: writes whole chunk ranges of one file over a chunk-server
// connection of its own while it writes (taken from the session's kept ones when it can, and
// kept again after WRITE_FINISH). A batch of blocks is read from the caller's source in one
// piece, and one gathered send carries their WRITE_DATA messages (each block behind its head,
// with its own CRC), the first batch of a chunk also the write open ahead of them (its status
// is read first, in turn); up to a window of blocks may await their status while the next
// batch is read and sent. A chunk is committed (WRITE_CHUNK_END) once all its blocks are
// acknowledged, and
// also, as in the sequential writer, after more than 2000 ms between two sends (it is then
// opened again with write ids from 1). A range whose write fails (a
// server lost, frozen or refusing, the master refusing the chunk, or no valid copy after the
// commit) is written again whole from the source (mfs_chunk_retry.h); acknowledged
// positions are reported once, so progress never goes back.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "data/chunkserver_conn.h"
#include "data/chunkserver_io.h"
#include "data/mfs_chunk_retry.h"
#include "data/mfs_chunk_write.h"
#include "platform/tcp.h"
#include "session/mfs_client.h"

namespace mfs {

struct TUploadStreamHooks {
  // Fills buf with the size bytes of the file at pos; false when the source fails.
  std::function<bool(uint64_t pos, uint8_t* buf, uint32_t size)> read;
  // The file is acknowledged up to pos (within the range being written), in rising order.
  std::function<void(uint64_t pos)> acked;
  // True once the upload is to stop (another stream failed, or the user aborted).
  std::function<bool()> stopping;
};

// kChunkHeld: the answer to the chunk's grant was lost. The master may hold the chunk for
// this writer, and only an end naming the chunk id that answer carried lets it go: every new
// ask of it waits for the master's own time-out, beyond the bound of a fault's wait. The file
// is to be written again as a new one.
enum class TStreamEnd { kDone, kStopped, kSourceFailed, kWriteFailed, kChunkHeld };

struct TStreamResult {
  TStreamEnd end = TStreamEnd::kDone;
  int32_t result = 0;  // the failing step's result (a master status or -1)
  uint64_t length = 0;  // kDone: the file's length as the master reported it after the commit
};

// Blocks one send may carry (each a head and its data in the gathered send, after a write open).
constexpr uint32_t kMaxBatchBlocks = 64;
static_assert(2 * kMaxBatchBlocks + 1 <= kTcpMaxSpans, "a batch fits one gathered send");

class TUploadStream {
 public:
  // batchBlocks: blocks per send; windowBlocks (at least batchBlocks): blocks that may await
  // their status. The batch buffer is the stream's only memory of note.
  TUploadStream(TMfsClient& c, uint32_t inode, uint32_t batchBlocks, uint32_t windowBlocks,
                const TUploadStreamHooks& hooks);
  ~TUploadStream();
  TUploadStream(const TUploadStream&) = delete;
  TUploadStream& operator=(const TUploadStream&) = delete;

  // Writes the file's bytes [begin, end), which lie in one chunk with begin on a block
  // boundary, commits the chunk and checks that it is stored. A failed try is ended with a
  // commit that does not grow the file (best effort), and tried again while the retry rule
  // allows: retry when given (the caller's, say one that has seen a failure already), else
  // one of the stream's own whose pauses ask the stopping hook.
  TStreamResult WriteRange(uint64_t begin, uint64_t end, TChunkRetry* retry = nullptr);

 private:
  TStreamResult TryRange(uint64_t begin, uint32_t chunkIdx);
  int32_t Open(uint32_t chunkIdx);
  int32_t ReadOneStatus();
  int32_t ReadStatusesDownTo(uint32_t pending);
  uint32_t ReadBatch();
  int32_t SendBatch(uint32_t blocks);
  // Ends the chunk's write on the master; with `stored`, the check of the stored copy goes
  // with it.
  int32_t Commit(TChunkStoredCheck* stored = nullptr);
  void Abandon();
  int32_t EndOwed();
  int32_t SettleOpenChunk();

  TMfsClient& FMfsc;
  uint32_t Finode;
  uint32_t FBatchBlocks;
  uint32_t FWindowBlocks;
  TUploadStreamHooks FHooks;
  TPageBytes FBatch;  // batchBlocks x block, as the source gives them
  std::vector<uint8_t> FHeads;  // batchBlocks x WRITE_DATA head
  uint32_t FBatchBytes = 0;     // data bytes of the batch read last
  uint8_t FOpen[cs::kMaxWriteOpenSize] = {};  // a write open waiting to go with the next batch
  uint32_t FOpenBytes = 0;

  TCsConnection FConn;
  bool FOpenUnacked = false;  // the write open's status is the next one owed
  bool FChunkOpen = false;
  bool FEndOwed = false;    // FLease's chunk may still be open on the master: its end is owed
  bool FAskLost = false;    // the last grant's answer never came (kChunkHeld)
  TChunkWriteLease FLease;
  uint32_t FWriteId = 0;  // of the last block sent on this connection
  uint64_t FAcked = 0;    // file position acknowledged
  uint64_t FSent = 0;     // file position sent
  uint64_t FEnd = 0;      // end of the range being written
  uint64_t FReported = 0;  // highest position passed to the acked hook
  uint32_t FPending = 0;  // statuses owed: blocks sent, and the write open until its own comes
  uint32_t FLastSend = 0;  // tick count of the previous send
  TMfsClient::TWriteStatusStash FStatuses;  // statuses received ahead of their turn
};

}  // namespace mfs
