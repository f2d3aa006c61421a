/*
 * Streams a source's bytes into a remote file in pieces sized by CopyBlockSize, reporting progress
 * after each piece and checking at the end that the master reports exactly the expected length.
 * RemoteWriter wraps the file writer and treats a partial save as a failure. Finish must come
 * after the last Write.
 */
#include "remote_stream.h"

#include <vector>

#include "copy_rules.h"
#include "mfs_file_writer.h"
#include "wfx_api.h"

namespace dolmen {

RemoteWriter::RemoteWriter(mfs::TMfsClient& session, uint32_t inode)
    : FWriter(std::make_unique<mfs::TMfsFileWriter>(&session, inode)) {}

RemoteWriter::~RemoteWriter() = default;

bool RemoteWriter::Write(const uint8_t* buff, uint32_t n) {
  uint32_t saved = 0;
  // Success needs a zero result and all n bytes saved.
  return FWriter->Write(buff, n, saved) == 0 && saved == n;
}

bool RemoteWriter::Finish() { return FWriter->Finish() == 0; }

namespace {

int Percent(const StreamProgress& p, uint64_t done, uint64_t length) {
  // In copy mode the percent counts down the remaining share: with 1 of 8 done, it gives 100 - 88
  // = 12.
  return p.countRemaining ? 100 - RoundedPercent(length - done, length)
                          : RoundedPercent(done, length);
}

// The master's own word on the file's length, once the writer is done with it.
bool RemoteLengthIs(mfs::TMfsClient& session, uint32_t inode, uint64_t length) {
  if (session.Connect() != 0) return false;
  mfs::TUnixAttrs attrs;
  return session.GetAttr(inode, 1, attrs) == 0 && attrs.attr_length == length;
}

}  // namespace

int StreamToRemote(mfs::TMfsClient& session, uint32_t inode, uint64_t length,
                   const PieceSource& source, const StreamProgress& progress) {
  // An empty file opens no writer, so only the length check decides.
  if (length == 0) return RemoteLengthIs(session, inode, 0) ? kFsFileOk : kFsFileWriteError;
  if (progress.reportStart && ProgressAborts(progress.source, progress.target, 0))
    return kFsFileUserAbort;
  const uint64_t pieceSize = CopyBlockSize(length);
  std::vector<uint8_t> buffer(pieceSize);
  RemoteWriter writer(session, inode);
  uint64_t done = 0;
  while (done < length) {
    const uint64_t left = length - done;
    const uint32_t want = uint32_t(left < pieceSize ? left : pieceSize);
    uint32_t got = 0;
    int r = source(buffer.data(), want, got);
    if (r != 0) return r;
    // A read of nothing, or of more than was asked, counts as a read error.
    if (got == 0 || got > want) return kFsFileReadError;
    if (!writer.Write(buffer.data(), got)) return kFsFileWriteError;
    done += got;
    if (ProgressAborts(progress.source, progress.target, Percent(progress, done, length)))
      return kFsFileUserAbort;
  }
  // The length check follows Finish so that it sees every committed byte.
  if (!writer.Finish()) return kFsFileWriteError;
  return RemoteLengthIs(session, inode, length) ? kFsFileOk : kFsFileWriteError;
}

}  // namespace dolmen
