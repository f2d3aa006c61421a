// FsGetFileW: one remote file to a local file. The streamed download reads several pieces at
// once (each stream on its own chunk-server socket, a failing server handing over to the next
// at the same offset, holes as zeros) and hands them over in order. One pass of named steps:
// check, open, create, copy the pieces with progress, finish.
#include <windows.h>

#include <vector>

#include "data/mfs_stream_download.h"
#include "frame/msgbox.h"
#include "frame/pool.h"
#include "frame/remote_name.h"
#include "frame/wfx_api.h"
#include "requests/mfs_settled.h"
#include "transfer/copy_rules.h"
#include "transfer/fault_progress.h"
#include "transfer/local_target.h"
#include "transfer/move_source.h"
#include "transfer/remote_target.h"

namespace dolmen {
namespace {

// Each stream of the download holds two read pieces and every stream is a thread, which
// under Wine alone costs about 1 MiB: pieces read are kept at 512 KiB, while the progress
// still steps by the copy block size as a sequential copy's does. Measured under Wine (1 GiB,
// 3 streams): 256 KiB pieces 384-418 MB/s, 512 KiB 488-513, 1 MiB 528-595; the host's peak
// 27.3, 29.3 and 32.3 MiB.
constexpr uint32_t kDownloadReadPiece = 524288;

// The file's pieces arrive in order from the streamed download; each is written locally, and
// each copy block, once whole, is reported with the progress as it stood before the block.
class PieceDelivery {
 public:
  PieceDelivery(uint64_t length, LocalTarget& local, const char16_t* remoteName,
                const char16_t* localName, FaultProgress& waiting)
      : FLength(length), FBlock(CopyBlockSize(length)), FRemaining(length), FLocal(local),
        FRemoteName(remoteName), FLocalName(localName), FWaiting(waiting) {}

  int Run(mfs::TMfsClient& session, uint32_t inode, const mfs::TMfsChunkLocation* first) {
    if (ProgressAborts(FRemoteName, FLocalName, 0)) return kFsFileUserAbort;
    mfs::TMfsDownloadOptions options;
    options.piece = uint32_t(FBlock < kDownloadReadPiece ? FBlock : kDownloadReadPiece);
    options.known = first;
    int delivered = kFsFileOk;
    // While the streams wait out a fault the last percent is reported again.
    options.tick = [&] {
      if (!ProgressAborts(FRemoteName, FLocalName, FPercent)) return false;
      delivered = kFsFileUserAbort;
      return true;
    };
    const mfs::TMfsDownloadResult r = mfs::MfsStreamDownload(
        session, inode, FLength,
        [&](const uint8_t* buff, uint32_t n) {
          delivered = Deliver(buff, n);
          return delivered == kFsFileOk;
        },
        options);
    if (r.end == mfs::TMfsDownloadEnd::kStopped) return delivered;
    return r.end == mfs::TMfsDownloadEnd::kDone ? kFsFileOk : kFsFileReadError;
  }

 private:
  int Deliver(const uint8_t* buff, uint32_t n) {
    if (!FLocal.Write(buff, n)) return kFsFileWriteError;
    FWritten += n;
    // Copy blocks start at multiples of the block size, as the read pieces do.
    const uint64_t blockDone = FLength - FRemaining;
    if (FWritten - blockDone < FBlock && FWritten != FLength) return kFsFileOk;
    const int percent = 100 - RoundedPercent(FRemaining, FLength);
    FRemaining = FLength - FWritten;
    FPercent = percent;
    FWaiting.Percent(percent);  // what a wait for a master's answer reports again
    return ProgressAborts(FRemoteName, FLocalName, percent) ? kFsFileUserAbort : kFsFileOk;
  }

  uint64_t FLength;
  uint64_t FBlock;      // progress unit
  uint64_t FRemaining;  // as at the start of the copy block being written
  uint64_t FWritten = 0;
  int FPercent = 0;  // reported last
  LocalTarget& FLocal;
  const char16_t* FRemoteName;
  const char16_t* FLocalName;
  FaultProgress& FWaiting;
};

// Where the file's first chunk lives, asked with the file's open.
int32_t LocateFirstChunk(mfs::TMfsClient& session, uint32_t inode, mfs::TMfsChunkLocation& at) {
  at.tick = mfs::TickCount();
  return session.ReadChunk(inode, 0, at.fileSize, at.chunkId, at.version, at.servers, at.count);
}

int Download(WCHAR* remoteName, const wchar_t* localName, int copyFlags) {
  if (copyFlags & kFsCopyFlagResume) return kFsFileNotSupported;
  const bool exists = LocalFileExists(localName);
  if (exists && !(copyFlags & kFsCopyFlagOverwrite)) return kFsFileExists;
  TransferName name;
  if (!SplitTransferName(AsU16(remoteName), name)) return kFsFileNotSupported;
  mfs::TMfsClient* session = GetClient(name.conn);
  if (session == nullptr) return kFsFileReadError;
  if (session->Meta() != 0) return kFsFileNotSupported;
  FaultProgress waiting(AsU16(remoteName), AsU16(localName));
  // A request or registration of this thread whose answer is slow in coming (a master
  // frozen, say) reports the last percent meanwhile and ends on an abort.
  const std::function<bool()> reportWhileWaiting = waiting.Stopping();
  const mfs::TExchangeWaitHook hook(reportWhileWaiting);
  const int32_t c = ConnectWaiting(*session, waiting);
  if (c != 0) {
    if (waiting.Aborted()) return kFsFileUserAbort;
    ShowMfsError(c);
    return kFsFileReadError;
  }
  uint32_t parent = 0, inode = 0;
  mfs::TUnixAttrs attrs;
  {
    // A look-up whose answer was lost is asked again once the master is back, the host's
    // progress called meanwhile; only the master's refusal means "not found".
    mfs::TFaultWait wait([&] { return ProgressAborts(AsU16(remoteName), AsU16(localName), 0); });
    const int32_t found =
        mfs::ResolveSettled(*session, wait, name.path.c_str(), parent, inode, attrs, true);
    if (wait.Stopped()) return kFsFileUserAbort;
    if (found == mfs::kPathNotResolved) return kFsFileNotFound;
    if (found != 0) {
      ShowCantConnect();
      return kFsFileReadError;
    }
  }
  if (attrs.attr_type != 'f') return kFsFileNotSupported;
  if (!LocalSpaceAllows(localName, attrs.attr_length)) return kFsFileWriteError;

  // The access check comes before anything local is touched; where the data starts comes in
  // the same round trip.
  OpenedForRead remote(*session);
  int32_t opened = -1, located = -1;
  mfs::TMfsChunkLocation first;
  std::vector<mfs::TMfsClient::TPipelineStep> steps{[&] { opened = remote.Open(inode, attrs); }};
  if (attrs.attr_length > 0) steps.push_back([&] { located = LocateFirstChunk(*session, inode, first); });
  {
    // An open whose answer was lost is asked again once the master is back (opening for
    // reading changes nothing); only the master's refusal means it cannot be opened.
    mfs::TFaultWait wait([&] { return ProgressAborts(AsU16(remoteName), AsU16(localName), 0); });
    opened = mfs::AskSettled(*session, wait, [&] {
      located = -1;
      session->Pipelined(steps);
      return opened;
    });
    if (wait.Stopped()) return kFsFileUserAbort;
  }
  if (opened != 0) {
    if (mfs::AnswerLost(*session, opened))
      ShowCantConnect();
    else
      ShowCantOpenSource();
    return kFsFileReadError;
  }
  LocalTarget local(localName);
  if (!local.Create(exists)) {
    ShowCantCreateDest();
    return kFsFileWriteError;
  }
  if (attrs.attr_length > 0) {
    PieceDelivery copy(attrs.attr_length, local, AsU16(remoteName), AsU16(localName), waiting);
    int r = copy.Run(*session, inode, located == 0 ? &first : nullptr);
    if (r != kFsFileOk) return r;
  }
  // Rewritten by another client meanwhile (even with the same length) is no copy of it.
  waiting.Percent(100);
  const int same = SourceUnchanged(*session, inode, attrs, waiting);
  if (same != kFsFileOk) return same;
  remote.Release();
  if (!local.Keep(attrs)) {
    // The old file was taken meanwhile (opened by another program, made read-only).
    ShowCantCreateDest();
    return kFsFileWriteError;
  }
  if (!(copyFlags & kFsCopyFlagMove)) return kFsFileOk;
  // The local copy is whole and stays whatever becomes of the source.
  return RemoveMovedSource(*session, name.path, inode, true, AsU16(remoteName), AsU16(localName), 100,
                           kFsFileReadError);
}

}  // namespace
}  // namespace dolmen

extern "C" int WINAPI FsGetFileW(WCHAR* remoteName, WCHAR* localName, int copyFlags,
                                 TFsRemoteInfo*) {
  try {
    return dolmen::Download(remoteName, localName, copyFlags);
  } catch (...) {
    return kFsFileReadError;
  }
}
