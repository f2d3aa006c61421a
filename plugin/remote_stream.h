// The data loop of every copy into a cluster (upload, copy between connections): the source's
// bytes into a new remote file through the streamed upload (several chunks in flight, each
// over its own chunk-server connection), progress after each piece, and the checks that the
// file is whole before anyone may call it done.
#pragma once

#include <cstdint>

#include "mfs_client.h"
#include "mfs_stream_upload.h"

namespace dolmen {

// How many chunks an upload or a copy into a cluster keeps in flight, from the plug-in's
// transfer benchmark under Wine (1 GiB): one copy per chunk, 8 streams (4 gave 1.08x
// mfsmount where 8 gave 1.17x); two or more copies, the chunk servers' chain is the limit
// and more than 2 streams only slow it down (8 gave 0.88x, 2 gave 1.16-1.19x).
constexpr uint32_t kUploadStreams = mfs::kMfsUploadDefaultStreams;
constexpr uint32_t kUploadStreamsManyCopies = 2;

// Fills `size` bytes from position `pos` of the source; false when it cannot. Called from the
// upload's streams at once, each (0 to kUploadStreams - 1) for its own regions in rising order.
using PieceSource = mfs::TMfsUploadSource;

struct StreamProgress {
  const char16_t* source;
  const char16_t* target;
  bool reportStart;       // 0 before the first piece (upload)
  bool countRemaining;    // 100 - the part still to go (copy) rather than the part done
};

// Streams `length` bytes into the opened file `inode`: 0 when every byte is committed and the
// master gives the file exactly that length; 3 when the source fails, 4 when a chunk server,
// a commit or the length check fails, 5 when the user aborts.
int StreamToRemote(mfs::TMfsClient& session, uint32_t inode, uint64_t length,
                   const PieceSource& source, const StreamProgress& progress);

}  // namespace dolmen
