#include "transfer/remote_copy.h"

#include <atomic>
#include <memory>
#include <vector>

#include "base/fault_wait.h"
#include "data/mfs_file_reader.h"
#include "frame/msgbox.h"
#include "frame/pool.h"
#include "frame/wfx_api.h"
#include "requests/mfs_settled.h"
#include "transfer/copy_rules.h"
#include "transfer/move_source.h"
#include "transfer/fault_progress.h"
#include "transfer/remote_stream.h"
#include "transfer/remote_target.h"

namespace dolmen {
namespace {

// The session of a connection, registered: nullptr when there is none, it cannot connect
// (both shown as "can't connect"), or it is a meta session (no message). A session that had
// reached its master waits out one starting again; no box after an abort there.
mfs::TMfsClient* ConnectedSession(const std::u16string& conn, FaultProgress& waiting) {
  mfs::TMfsClient* session = GetClient(conn);
  if (session == nullptr) {
    ShowCantConnect();
    return nullptr;
  }
  if (session->Meta() != 0) return nullptr;
  if (ConnectWaiting(*session, waiting) != 0) {
    if (!waiting.Aborted()) ShowCantConnect();
    return nullptr;
  }
  return session;
}


constexpr size_t kLinkBufBytes = 2048;

// Makes an entry through `make` under a temporary name beside the target and gives it the
// target's name (TakeTargetNameOrReplace), so that the name never shows an entry the copy did
// not finish; the entry goes again when that fails. The master's status.
template <class Make>
int32_t MakeNamed(mfs::TMfsClient& session, const RemoteTarget& target, bool replace,
                  bool overwrite, Make make) {
  const std::string temp = TemporaryName();
  uint32_t inode = 0;
  int32_t r = make(temp, inode);
  if (r != 0) return r;
  r = TakeTargetNameOrReplace(session, target.dir, temp, inode, target.name, replace, overwrite);
  if (r != 0) session.Unlink(target.dir, temp);
  return r;
}

int CopyLink(mfs::TMfsClient& src, uint32_t srcInode, mfs::TMfsClient& dst,
             const std::u16string& dstPath, bool replace, bool overwrite, FaultProgress& waiting) {
  std::vector<char> text(kLinkBufBytes, 0);
  int32_t r = src.ReadLink(srcInode, text.data(), text.size());
  if (r != 0) {
    ShowMfsError(r);
    return kFsFileNotSupported;
  }
  RemoteTarget target;
  if (!ResolveTarget(dst, dstPath, target, nullptr, waiting.Stopping()))
    return waiting.Aborted() ? kFsFileUserAbort : kFsFileNotSupported;
  r = MakeNamed(dst, target, replace, overwrite, [&](const std::string& name, uint32_t& inode) {
    mfs::TUnixAttrs attrs;
    return dst.SymLink(target.dir, name, text.data(), inode, attrs);
  });
  if (r == kMfsFileExists && !overwrite) return kFsFileExists;  // taken meanwhile
  if (r != 0) {
    ShowMfsError(r);
    return kFsFileNotSupported;
  }
  return kFsFileOk;
}

// A snapshot under name in dir. When its answer was lost, the name tells once the master is
// back (it was free before: held now, the snapshot was made), or it is asked again.
int32_t SnapshotSettled(mfs::TMfsClient& session, mfs::TFaultWait& wait, uint32_t srcInode,
                        uint32_t dir, const std::string& name) {
  return mfs::AskSettled(
      session, wait, [&] { return session.FileSnapshot(srcInode, dir, name, 0); },
      [&](int32_t& r) {
        uint32_t inode = 0;
        mfs::TUnixAttrs attrs;
        r = session.Lookup(dir, name, inode, attrs);
        if (r == 0) return true;
        return mfs::AnswerLost(session, r);
      });
}

int Snapshot(mfs::TMfsClient& session, const std::u16string& srcPath,
             const std::u16string& dstPath, bool replace, FaultProgress& waiting) {
  // A lost master is waited out with the host's progress still called, so an abort is seen.
  mfs::TFaultWait wait(waiting.Stopping());
  uint32_t parent = 0, srcInode = 0;
  mfs::TUnixAttrs attrs;
  int32_t r = mfs::ResolveSettled(session, wait, srcPath.c_str(), parent, srcInode, attrs, true);
  if (wait.Stopped()) return kFsFileUserAbort;
  if (r != 0) {
    if (mfs::AnswerLost(session, r)) ShowCantConnect();
    return kFsFileNotSupported;
  }
  RemoteTarget target;
  if (!ResolveTarget(session, dstPath, target, nullptr, waiting.Stopping()))
    return waiting.Aborted() ? kFsFileUserAbort : kFsFileNotSupported;
  // One master request makes the copy whole: a new one takes the name at once (the master
  // refuses a name that is taken).
  r = replace ? MakeNamed(session, target, true, true,
                          [&](const std::string& name, uint32_t&) {
                            return SnapshotSettled(session, wait, srcInode, target.dir, name);
                          })
              : SnapshotSettled(session, wait, srcInode, target.dir, target.name);
  if (wait.Stopped()) return kFsFileUserAbort;
  if (r != 0) {
    if (mfs::AnswerLost(session, r))
      ShowCantConnect();
    else
      ShowMfsError(r);
    return kFsFileNotSupported;
  }
  return kFsFileOk;
}

// A target name another entry took after the target check, and the copy may not replace it:
// as one found there at once (exists; a folder with overwrite is refused as at the check).
int TakenMeanwhile(bool overwrite) {
  if (!overwrite) return kFsFileExists;
  ShowMfsError(mfs::MFS_ERROR_EPERM);
  return kFsFileNotSupported;
}

int CopyData(mfs::TMfsClient& src, const std::u16string& srcPath, mfs::TMfsClient& dst,
             const std::u16string& dstPath, bool move, bool replace, bool overwrite,
             FaultProgress& waiting) {
  uint32_t parent = 0, srcInode = 0;
  mfs::TUnixAttrs attrs;
  OpenedForRead source(src);
  {
    // The source's look-up and open whose answers were lost are asked again once its master
    // is back (neither changes anything); only the master's refusal fails the copy.
    mfs::TFaultWait wait(waiting.Stopping());
    const int32_t found = mfs::ResolveSettled(src, wait, srcPath.c_str(), parent, srcInode, attrs, true);
    if (wait.Stopped()) return kFsFileUserAbort;
    if (found != 0) {
      if (mfs::AnswerLost(src, found)) ShowCantConnect();
      return kFsFileNotSupported;
    }
    const int32_t opened = mfs::AskSettled(src, wait, [&] { return source.Open(srcInode, attrs); });
    if (wait.Stopped()) return kFsFileUserAbort;
    if (opened != 0) {
      if (mfs::AnswerLost(src, opened))
        ShowCantConnect();
      else
        ShowCantOpenSource();
      return kFsFileReadError;
    }
  }
  const uint64_t length = attrs.attr_length;
  RemoteTarget target;
  RemoteSpace space = RecentRemoteSpace(dst);
  // The file under its temporary name is made in the same round trip as the name's look-up.
  NewRemoteFile file(dst);
  if (!ResolveTarget(dst, dstPath, target, [&](uint32_t dir) {
        AskRemoteSpace(dst, dir, space);
        file.CreateAlongside(dir);
      }, waiting.Stopping()))
    return waiting.Aborted() ? kFsFileUserAbort : kFsFileNotSupported;
  SettleRemoteSpace(dst, target.dir, space, waiting.Stopping());
  if (waiting.Aborted()) return kFsFileUserAbort;
  if (!RemoteSpaceAllows(space, length)) return kFsFileWriteError;

  file.Target(target.name, replace, overwrite);
  if (!file.CreateOpened(waiting.Stopping()))
    return waiting.Aborted() ? kFsFileUserAbort : kFsFileWriteError;
  int result;
  {
    // The source's reads wait out a lost source master or chunk server on the streams'
    // threads; the streams' stop (an abort, another stream's failure) ends their pauses.
    std::atomic<bool> stopped{false};
    // A reader of the source per stream, each over its own chunk-server connection.
    std::vector<std::unique_ptr<mfs::TMfsFileReader>> readers(kUploadStreams);
    mfs::TChunkIdentities chunks;
    const StreamProgress progress{srcPath.c_str(), dstPath.c_str(), false, true};
    result = StreamToNewFile(
        dst, file, length,
        [&](uint32_t stream, uint64_t pos, uint8_t* buff, uint32_t n) {
          std::unique_ptr<mfs::TMfsFileReader>& reader = readers.at(stream);
          if (!reader) {
            reader = std::make_unique<mfs::TMfsFileReader>(&src, srcInode);
            reader->ExpectLength(length);  // a source that changes fails the copy
            reader->ExpectSameChunks(&chunks);
          }
          reader->Seek(pos);
          return reader->ReadWaiting(buff, n, [&stopped] { return stopped.load(); }) == 0;
        },
        progress, waiting.Stopping(), &stopped);
  }
  if (result != kFsFileOk) return result;
  // A source changed after its last location was taken (its length) or rewritten in place
  // meanwhile is no copy of it. A source master lost meanwhile is waited for as the reads
  // wait for it.
  waiting.Percent(100);
  const int same = SourceUnchanged(src, srcInode, attrs, waiting);
  if (same != kFsFileOk) return same;
  // The attributes go with the naming, in one round trip, while the file is still open.
  const int32_t named =
      file.Commit([&] { dst.SetAttr(file.inode(), 1, 0x6E, 0, attrs); }, waiting.Stopping());
  // Named, the copy is done: an abort while its temporary name went changes nothing.
  if (waiting.Aborted() && named != 0) return kFsFileUserAbort;
  if (named == kMfsFileExists) return TakenMeanwhile(overwrite);
  if (named != 0) return NamingFailed(named);
  file.Release();
  source.Release();
  if (!move) return kFsFileOk;
  return RemoveMovedSource(src, srcPath, srcInode, false, srcPath.c_str(), dstPath.c_str(), 100,
                           kFsFileReadError);
}

}  // namespace

int CopyRemoteFile(const std::u16string& srcConn, const std::u16string& srcPath,
                   const std::u16string& dstConn, const std::u16string& dstPath, bool move,
                   bool replace, bool overwrite) {
  // Names as the copy's progress gives them.
  FaultProgress waiting(srcPath.c_str(), dstPath.c_str());
  // A request or registration of this thread whose answer is slow in coming (a master
  // frozen, say) reports the last percent meanwhile and ends on an abort.
  const std::function<bool()> reportWhileWaiting = waiting.Stopping();
  const mfs::TExchangeWaitHook hook(reportWhileWaiting);
  mfs::TMfsClient* src = ConnectedSession(srcConn, waiting);
  if (src == nullptr) return waiting.Aborted() ? kFsFileUserAbort : kFsFileNotSupported;
  mfs::TMfsClient* dst = ConnectedSession(dstConn, waiting);
  if (dst == nullptr) return waiting.Aborted() ? kFsFileUserAbort : kFsFileNotSupported;
  uint32_t parent = 0, inode = 0;
  mfs::TUnixAttrs attrs;
  // The source's look-ups whose answers were lost are asked again once its master is back;
  // a folder on the way refused (the session still connected) is no lost answer.
  constexpr int32_t kFolderRefused = -2;
  mfs::TFaultWait wait(waiting.Stopping());
  int32_t r = mfs::AskSettled(*src, wait, [&] {
    const int32_t e = src->FileExists(srcPath.c_str(), parent, inode, attrs);
    return e == -1 && src->GetConnected() ? kFolderRefused : e;
  });
  if (wait.Stopped()) return kFsFileUserAbort;
  if (r != 0) {
    if (mfs::AnswerLost(*src, r))
      ShowCantConnect();
    else
      ShowMfsError(r);
    return kFsFileNotSupported;
  }
  if (attrs.attr_type == 'l') {
    const int result = CopyLink(*src, inode, *dst, dstPath, replace, overwrite, waiting);
    if (result != kFsFileOk || !move) return result;
    return RemoveMovedSource(*src, srcPath, inode, false, srcPath.c_str(), dstPath.c_str(), 100,
                             kFsFileReadError);
  }
  if (attrs.attr_type != 'f') return kFsFileNotSupported;
  if (src == dst) return Snapshot(*src, srcPath, dstPath, replace, waiting);
  return CopyData(*src, srcPath, *dst, dstPath, move, replace, overwrite, waiting);
}

}  // namespace dolmen
