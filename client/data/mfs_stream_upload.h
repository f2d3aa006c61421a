// Streamed upload: writes a whole new file with several chunks in flight. Each stream (a
// thread with its own chunk-server connection) takes the next chunk not yet taken, reads that
// region from the caller's source and writes it with several block messages per send and
// several awaiting their status (mfs_upload_stream.h). The session is shared: its master
// requests (chunk asks, commits, a re-registration) are serialised by the session's own lock,
// so the keep-alive timer and other users of the session go on meanwhile.
//
// Progress is reported on the calling thread after every acknowledged piece (a piece ends
// with the block that reaches a multiple of `piece` in the file, a chunk's end or the file's
// end) with the running total of acknowledged bytes, which never decreases and equals the
// length only when every byte is acknowledged. The file's last piece is reported last, so with
// pieces that divide a chunk the reports step by whole pieces as a sequential copy's do. An answer
// of true aborts: every stream stops before its next send and ends a pause at once. While
// nothing new is acknowledged (a stream waits out a lost master or chunk server) the
// options' tick is called on the calling thread instead, at least every kMfsUploadTickMs;
// its true aborts likewise. The first failure of any
// stream stops the others likewise and decides the result.
//
// Memory: streams x batchBlocks x (64 KiB + 32 bytes), whatever the file's length.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "session/mfs_client.h"

namespace mfs {

// Reads size bytes of the source at pos into buf; false when they cannot all be read. Called
// from several threads at once, each for its own regions; stream (0 to streams - 1) names the
// calling stream, so a source may keep state per stream (a reader of its own, say) without a
// lock. Each stream asks for rising positions within a chunk, a batch (batchBlocks blocks,
// fewer at a chunk's or the file's end) at a time.
using TMfsUploadSource = std::function<bool(uint32_t stream, uint64_t pos, uint8_t* buf, uint32_t size)>;
// Called on the calling thread with the bytes acknowledged so far; true aborts the upload.
using TMfsUploadProgress = std::function<bool(uint64_t acked)>;

enum class TMfsUploadEnd {
  kDone,          // every byte acknowledged, every chunk committed, the master's length right
  kSourceFailed,  // the source could not be read
  kWriteFailed,   // a chunk could not be written within its tries, or the final length is wrong
  kAborted,       // the progress callback asked to stop
  // A chunk's grant whose answer was lost: the master may hold that chunk of the file for
  // its writer until its own time-out (mfs_upload_stream.h), so the file is to be written
  // again as a new one.
  kChunkHeld,
};

struct TMfsUploadResult {
  TMfsUploadEnd end = TMfsUploadEnd::kDone;
  int32_t result = 0;  // the failing step's result: a master status, or -1
  uint64_t acked = 0;  // bytes acknowledged by the chunk servers
};

// Streams chosen from transfer_bench's figures (1 GiB): at goal 1, 4 and 8 streams both run at
// 2.7-3.2x mfsmount; at goal 2 each stream adds about the same (a chunk-server chain takes one
// block at a time) and only 8 reached 1.2x mfsmount.
constexpr uint32_t kMfsUploadDefaultStreams = 8;
constexpr uint32_t kMfsUploadMaxStreams = 16;

struct TMfsUploadOptions {
  uint32_t streams = kMfsUploadDefaultStreams;  // 1 to kMfsUploadMaxStreams
  uint64_t piece = 1048576;                     // progress unit
  uint32_t batchBlocks = 4;                     // blocks per send (at most 256 KiB of data)
  uint32_t windowBlocks = 32;                   // blocks awaiting status per stream
  // Set to true once the upload stops (an abort, a stream's failure), for a source that
  // waits on its own (a read of another cluster waiting out a fault).
  std::atomic<bool>* stopped = nullptr;
  // Called on the calling thread while no piece is acknowledged, at least every
  // kMfsUploadTickMs (say to report the last figure again); true aborts. One stream runs on
  // the calling thread until a chunk's write fails: that chunk then goes to a thread of its
  // own, and the calling thread ticks while it waits (no thread is started for a file written
  // without a fault, a thread's start being dear under Wine). With `stopped` given too (a
  // source that waits on its own, which would hold the calling thread) even one stream has a
  // thread of its own.
  std::function<bool()> tick;
};

// Half a second: the host hears from a waiting transfer at least once a second even when a
// tick comes late (a thread started for the wait, a slow machine).
constexpr uint32_t kMfsUploadTickMs = 500;

// Writes bytes [0, length) of the source into the file `inode`, which the caller has created
// (empty) and opened for writing on the connected session c. kDone only when every chunk was
// acknowledged by its whole chain, committed, and afterwards still named by the master with at
// least one server, and the master reports the file's length as `length` after the last
// commit. A chunk whose write fails is written again (mfs_chunk_retry.h).
TMfsUploadResult MfsStreamUpload(TMfsClient& c, uint32_t inode, uint64_t length, const TMfsUploadSource& source,
                                 const TMfsUploadProgress& progress, const TMfsUploadOptions& options = {});

}  // namespace mfs
