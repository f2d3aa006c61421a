// Streamed download: reads a whole file with several pieces in flight. The file is cut into
// pieces that never cross a chunk's end; each stream (a thread with its own chunk-server
// connection) takes the next piece not yet taken, so the streams read neighbouring parts of
// the same chunk at once, and hands it over in a buffer of its own. The calling thread gives
// the pieces to the sink strictly in file order, so the local file is written front to back
// and the progress steps exactly as a sequential copy's.
//
// A stream asks the master for a chunk's servers when it first reads there (again after more
// than 2000 ms idle); a server that cannot be reached or fails a read hands over to the next
// listed at the same offset, and is tried after the others for the rest of the download; a
// hole reads as zeros. A connection kept through a pause (a sink that waits) may have been
// closed by its server: a read that fails on it is tried once on a fresh connection first. Streams start at different servers of a
// chunk with several copies, which spreads the load. The session is shared: its master
// requests are serialised by the session's own lock.
//
// Memory: streams x (2 pieces + a receive buffer of at most 256 KiB), whatever the file's
// length.
#pragma once

#include <cstdint>
#include <functional>

#include "session/mfs_client.h"

namespace mfs {

// The file must keep the length the caller gives: the master tells it with every chunk's
// location, and another length fails the download (kReadFailed, MFS_FILE_CHANGED) at once,
// so a file truncated meanwhile never reads as zeros and one that grew is never cut short.
//
// Called on the calling thread with each piece in file order; false stops the download (the
// sink keeps its own reason).
using TMfsDownloadSink = std::function<bool(const uint8_t* buf, uint32_t size)>;

enum class TMfsDownloadEnd {
  kDone,        // every byte went to the sink
  kReadFailed,  // a master request failed, or no server of a chunk delivered a piece
  kStopped,     // the sink asked to stop
};

struct TMfsDownloadResult {
  TMfsDownloadEnd end = TMfsDownloadEnd::kDone;
  int32_t result = 0;      // the failing step's result: a master status, -1 or MFS_FILE_CHANGED
  uint64_t delivered = 0;  // bytes given to the sink (and accepted)
};

constexpr uint32_t kMfsDownloadDefaultStreams = 3;
constexpr uint32_t kMfsDownloadMaxStreams = 16;

// Where one chunk of the file lives, as the master told the caller at `tick` (say with the
// file's open, in the same round trip).
struct TMfsChunkLocation {
  uint32_t chunkIdx = 0;
  uint64_t chunkId = 0;
  uint32_t version = 0;
  THostList servers = {};
  uint16_t count = 0;
  uint32_t tick = 0;
  uint64_t fileSize = 0;  // the file's length as the master gave it with the location
};

struct TMfsDownloadOptions {
  uint32_t streams = kMfsDownloadDefaultStreams;  // 1 to kMfsDownloadMaxStreams
  uint32_t piece = 1048576;  // a power of two from 64 KiB to 8 MiB (others are rounded down)
  // Taken instead of asking the master while it is no older than a stream keeps a location.
  const TMfsChunkLocation* known = nullptr;
  // Called on the calling thread at least every kMfsDownloadTickMs while the next piece is
  // not ready (a stream waits out a lost master or chunk server); true stops the download
  // (kStopped) and ends the streams' pauses at once. One stream runs on the calling thread
  // until a read fails: that piece and the rest then go to a thread of their own, and the
  // calling thread ticks while it waits (no thread is started for a file read without a
  // fault, a thread's start being dear under Wine).
  std::function<bool()> tick;
};

// Half a second: the host hears from a waiting transfer at least once a second even when a
// tick comes late (a thread started for the wait, a slow machine).
constexpr uint32_t kMfsDownloadTickMs = 500;

// Reads bytes [0, length) of the file `inode` (open for reading on the connected session c).
TMfsDownloadResult MfsStreamDownload(TMfsClient& c, uint32_t inode, uint64_t length, const TMfsDownloadSink& sink,
                                     const TMfsDownloadOptions& options = {});

}  // namespace mfs
