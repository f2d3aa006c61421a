#include "transfer/remote_stream.h"

#include <algorithm>

#include "base/fault_wait.h"
#include "base/mfs_const.h"
#include "data/mfs_chunk_retry.h"
#include "frame/msgbox.h"
#include "frame/wfx_api.h"
#include "transfer/copy_rules.h"

namespace dolmen {
namespace {

int Percent(const StreamProgress& p, uint64_t done, uint64_t length) {
  return p.countRemaining ? 100 - RoundedPercent(length - done, length)
                          : RoundedPercent(done, length);
}

// The master's own word on the file's length, once the writer is done with it.
bool RemoteLengthIs(mfs::TMfsClient& session, uint32_t inode, uint64_t length) {
  if (session.Connect() != 0) return false;
  mfs::TUnixAttrs attrs;
  return session.GetAttr(inode, 1, attrs) == 0 && attrs.attr_length == length;
}

// Refusals the user can act on: those no new try changes (quota, permission, a read-only
// file system) and no space left, which is waited out first (a master starting again gives
// it until its chunk servers have told their space).
bool IsRefusal(int32_t status) {
  constexpr int32_t kNoSpaceLeft = 21;
  return mfs::ChunkWriteRefusalIsFinal(status) || status == kNoSpaceLeft;
}

// A file of one chunk needs one stream.
uint32_t StreamsFor(uint64_t length) { return length <= mfs::MFSCHUNKSIZE ? 1 : kUploadStreams; }

// One pass of the streamed upload. percent: the last one reported, kept across passes so
// that progress never goes back; held: the pass ended on a chunk the master holds.
int StreamOnce(mfs::TMfsClient& session, uint32_t inode, uint64_t length, const PieceSource& source,
               const StreamProgress& progress, std::atomic<bool>* stopped, int& percent, bool& held) {
  held = false;
  if (length == 0) return RemoteLengthIs(session, inode, 0) ? kFsFileOk : kFsFileWriteError;
  if (progress.reportStart && ProgressAborts(progress.source, progress.target, percent))
    return kFsFileUserAbort;
  mfs::TMfsUploadOptions options;
  options.streams = StreamsFor(length);
  options.piece = CopyBlockSize(length);
  options.stopped = stopped;
  // While the streams wait out a fault the last percent is reported again.
  options.tick = [&] { return ProgressAborts(progress.source, progress.target, percent); };
  // The upload reports on this thread and checks the master's length after the last commit.
  const mfs::TMfsUploadResult r = mfs::MfsStreamUpload(
      session, inode, length, source,
      [&](uint64_t done) {
        percent = std::max(percent, Percent(progress, done, length));
        return ProgressAborts(progress.source, progress.target, percent);
      },
      options);
  switch (r.end) {
    case mfs::TMfsUploadEnd::kDone:
      return kFsFileOk;
    case mfs::TMfsUploadEnd::kSourceFailed:
      return kFsFileReadError;
    case mfs::TMfsUploadEnd::kAborted:
      return kFsFileUserAbort;
    case mfs::TMfsUploadEnd::kChunkHeld:
      held = true;
      return kFsFileWriteError;
    default:
      // A refusal of the master or a chunk server is the cause the user must see.
      if (IsRefusal(r.result)) ShowMfsError(r.result);
      return kFsFileWriteError;
  }
}

}  // namespace

int StreamToRemote(mfs::TMfsClient& session, uint32_t inode, uint64_t length,
                   const PieceSource& source, const StreamProgress& progress,
                   std::atomic<bool>* stopped) {
  int percent = 0;  // reported last (or nothing yet)
  bool held = false;
  return StreamOnce(session, inode, length, source, progress, stopped, percent, held);
}

int StreamToNewFile(mfs::TMfsClient& session, NewRemoteFile& file, uint64_t length,
                    const PieceSource& source, const StreamProgress& progress,
                    const std::function<bool()>& stopping, std::atomic<bool>* stopped) {
  int percent = 0;
  bool ended = false;  // the user ended a wait
  const std::function<bool()> stop = [&] { return ended = ended || (stopping && stopping()); };
  mfs::TFaultWait wait(stop);
  StreamProgress pass = progress;
  for (;;) {
    bool held = false;
    const int r = StreamOnce(session, file.inode(), length, source, pass, stopped, percent, held);
    if (!held) return r;
    pass.reportStart = false;  // reported by the first pass
    if (!wait.Again() || !file.Renew(stop)) return ended ? kFsFileUserAbort : kFsFileWriteError;
    if (stopped) *stopped = false;
  }
}

}  // namespace dolmen
