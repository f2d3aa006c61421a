// The data loop of every copy into a cluster (upload, copy between connections): the source's
// bytes into a new remote file through the streamed upload (several chunks in flight, each
// over its own chunk-server connection), progress after each piece, and the checks that the
// file is whole before anyone may call it done.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "data/mfs_stream_upload.h"
#include "session/mfs_client.h"
#include "transfer/remote_target.h"

namespace dolmen {

// How many chunks an upload or a copy into a cluster keeps in flight, from the transfer
// benchmarks under Wine (1 GiB): one copy per chunk, 4 streams write 1,490 MB/s and 8 only
// 1,564 (through the plug-in 1.53-1.69x mfsmount against 1.43-1.76x), while each stream is a
// thread that costs the host about 1 MiB under Wine, so 4 keep the host's peak the same for
// every file of 4 chunks or more. Two copies: the streams mostly wait for the chunk servers'
// chain, and 4 streams wrote a cold 1 GiB at 671-694 MB/s where 2 wrote 516-554 (a file in
// the page cache 737-790 against 672-788), in one run each, alternating.
constexpr uint32_t kUploadStreams = 4;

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
// a commit or the length check fails (a refusal that no new try changes, such as no space
// or a quota, with the MooseFS error box of its status), 5 when the user aborts. While the
// streams wait out a fault the last percent is reported again at least every second. stopped,
// when given, turns true once the streams stop (for a source that waits on its own).
int StreamToRemote(mfs::TMfsClient& session, uint32_t inode, uint64_t length,
                   const PieceSource& source, const StreamProgress& progress,
                   std::atomic<bool>* stopped = nullptr);

// The same into `file`, made and opened for writing. A file one of whose chunks the master
// holds for a grant whose answer was lost (no new try of that chunk would go through within
// the bound) is given up and the data written again into a fresh one, within the one bound of
// a fault's wait, whose pauses ask stopping; progress never goes back meanwhile. A fresh file
// that cannot be made fails with its box (4; 5 when stopping ended the wait).
int StreamToNewFile(mfs::TMfsClient& session, NewRemoteFile& file, uint64_t length,
                    const PieceSource& source, const StreamProgress& progress,
                    const std::function<bool()>& stopping, std::atomic<bool>* stopped = nullptr);

}  // namespace dolmen
