// The data loop of every copy into a cluster (upload, copy between connections): pieces from
// a source into a new remote file through the file writer, progress after each piece, and
// the checks that the file is whole before anyone may call it done.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mfs_client.h"

namespace mfs {
class TMfsFileWriter;
}

namespace dolmen {

// The one place the writer is driven, so another writer can take its place.
class RemoteWriter {
 public:
  RemoteWriter(mfs::TMfsClient& session, uint32_t inode);
  ~RemoteWriter();
  RemoteWriter(const RemoteWriter&) = delete;
  RemoteWriter& operator=(const RemoteWriter&) = delete;
  // True when all n bytes were written and acknowledged.
  bool Write(const uint8_t* buff, uint32_t n);
  // True when the last chunk is committed on the master.
  bool Finish();

 private:
  std::unique_ptr<mfs::TMfsFileWriter> FWriter;
};

// Fills up to `want` bytes; 0 with `got` set, or a file result (3) on failure. A source that
// delivers nothing before the length is reached has failed.
using PieceSource = std::function<int(uint8_t* buff, uint32_t want, uint32_t& got)>;

struct StreamProgress {
  const char16_t* source;
  const char16_t* target;
  bool reportStart;       // 0 before the first piece (upload)
  bool countRemaining;    // 100 - the part still to go (copy) rather than the part done
};

// Streams `length` bytes into the opened file `inode`: 0 when every byte is committed and the
// master gives the file exactly that length; 3 when the source fails, 4 when the writer, the
// final commit or the length check fails, 5 when the user aborts.
int StreamToRemote(mfs::TMfsClient& session, uint32_t inode, uint64_t length,
                   const PieceSource& source, const StreamProgress& progress);

}  // namespace dolmen
