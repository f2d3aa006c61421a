// FsRenMovFileW: copy, move or rename between remote paths. A move inside one connection is
// one Rename; every copy and a move between connections go through CopyRemoteFile; in a meta
// connection only a trash entry moved into "undel" does anything (it is restored).
// An existing target is replaced only by a finished copy or by the rename itself, never
// removed beforehand, never when it is the source under another name, and never when it is
// a folder.
#include <cstdint>
#include <vector>

#include "base/mfs_const.h"
#include "base/paths.h"
#include "edit/entry_target.h"
#include "edit/trash_items.h"
#include "frame/msgbox.h"
#include "frame/pool.h"
#include "frame/remote_name.h"
#include "frame/texts.h"
#include "frame/wfx_api.h"
#include "requests/mfs_settled.h"
#include "transfer/copy_rules.h"
#include "transfer/remote_copy.h"
#include "transfer/remote_target.h"

namespace dolmen {
namespace {

struct SplitPath {
  std::u16string dir;
  std::u16string name;
};

SplitPath SplitLast(const std::u16string& path) {
  std::vector<char16_t> dir(path.begin(), path.end());
  dir.push_back(0);
  std::vector<char16_t> last(dir.size(), 0);
  mfs::PathSplitLast(dir.data(), last.data(), u'/');
  return SplitPath{dir.data(), last.data()};
}

// The entry a path names on a session (links kept as links): false when it names nothing.
bool EntryAt(mfs::TMfsClient& session, const std::u16string& path, uint32_t& inode,
             mfs::TUnixAttrs& attrs) {
  uint32_t parent = 0;
  return session.FileExists(path.c_str(), parent, inode, attrs) == 0;
}

// The same node of the same master: replacing one by the other would destroy it. Sessions
// that reach their master by other addresses (another name, a forwarded port) may share it:
// the inode and the attributes that any change or another node would tell apart decide then
// (owner and group are left out: an export may map them per session).
bool SameEntry(mfs::TMfsClient& a, const std::u16string& pathA, mfs::TMfsClient& b,
               uint32_t inodeB, const mfs::TUnixAttrs& attrsB) {
  uint32_t inodeA = 0;
  mfs::TUnixAttrs attrsA;
  if (!EntryAt(a, pathA, inodeA, attrsA) || inodeA != inodeB) return false;
  if (&a == &b || (a.MasterIp() == b.MasterIp() && a.MasterPort() == b.MasterPort())) return true;
  return a.MasterVer() == b.MasterVer() && attrsA.attr_type == attrsB.attr_type &&
         attrsA.attr_mode == attrsB.attr_mode && attrsA.attr_mtime == attrsB.attr_mtime &&
         attrsA.attr_ctime == attrsB.attr_ctime && attrsA.attr_nlink == attrsB.attr_nlink &&
         attrsA.attr_length == attrsB.attr_length;
}

enum class TargetState { Free, Replace, Done };

// The target check. Done carries the export's result in `result`.
TargetState CheckTarget(const TransferName& from, const TransferName& to, bool overwrite,
                        mfs::TFaultWait& wait, int& result) {
  mfs::TMfsClient* dst = GetClient(to.conn);
  if (dst == nullptr) {
    ShowCantConnect();
    result = kFsFileNotSupported;
    return TargetState::Done;
  }
  if (dst->Meta() != 0) return TargetState::Free;
  const int32_t c = mfs::ConnectSettled(*dst, wait);
  if (wait.Stopped()) {
    result = kFsFileUserAbort;
    return TargetState::Done;
  }
  if (c != 0) {
    ShowCantConnect();
    result = kFsFileNotSupported;
    return TargetState::Done;
  }
  uint32_t parent = 0, inode = 0;
  mfs::TUnixAttrs attrs;
  // A look-up whose answer was lost is asked again once the master is back (a folder that
  // does not resolve gives -1 too, with the session still connected).
  constexpr int32_t kNoFolder = INT32_MIN + 1;
  int32_t r = mfs::AskSettled(*dst, wait, [&] {
    const int32_t e = dst->FileExists(to.path.c_str(), parent, inode, attrs);
    return e == -1 && dst->GetConnected() ? kNoFolder : e;
  });
  if (wait.Stopped()) {
    result = kFsFileUserAbort;
    return TargetState::Done;
  }
  if (mfs::AnswerLost(*dst, r)) {
    ShowCantConnect();
    result = kFsFileNotSupported;
    return TargetState::Done;
  }
  if (r == kNoFolder) r = -1;
  if (r == kMfsNoSuchFile) return TargetState::Free;
  if (r != 0) {
    ShowMfsError(r);
    result = kFsFileNotSupported;
    return TargetState::Done;
  }
  if (!overwrite) {
    result = kFsFileExists;
    return TargetState::Done;
  }
  // A folder is never replaced, and is refused before any data moves, with what removing it
  // as a file gives ("Operation not permitted"): the rename put the file in its place, and a
  // copy over a full folder failed only after the whole transfer.
  if (attrs.attr_type == 'd') {
    ShowMfsError(mfs::MFS_ERROR_EPERM);
    result = kFsFileNotSupported;
    return TargetState::Done;
  }
  // The source is looked at before the target is given up.
  mfs::TMfsClient* src = GetClient(from.conn);
  if (src != nullptr && src->Meta() == 0 && src->Connect() == 0 &&
      SameEntry(*src, from.path, *dst, inode, attrs)) {
    result = kFsFileNotSupported;
    return TargetState::Done;
  }
  return TargetState::Replace;
}

// A rename inside one connection. A lost master (gone, frozen, restarting) is waited out
// within wait's bound; a rename whose answer was lost is settled by the names once the
// master is back.
int MoveInConnection(const TransferName& from, const TransferName& to, mfs::TFaultWait& wait) {
  mfs::TMfsClient* session = GetClient(from.conn);
  if (session == nullptr) {
    ShowCantConnect();
    return kFsFileNotSupported;
  }
  const int32_t c = mfs::ConnectSettled(*session, wait);
  if (wait.Stopped()) return kFsFileUserAbort;
  if (c != 0) {
    ShowMfsError(c);
    return kFsFileNotSupported;
  }
  const SplitPath oldPath = SplitLast(from.path);
  const SplitPath newPath = SplitLast(to.path);
  if (session->Meta() != 0) {
    if (oldPath.dir != TrashDirName() || newPath.dir != TrashUndelPath())
      return kFsFileNotSupported;
    return UndelTrashItem(*session, oldPath.name) ? kFsFileOk : kFsFileNotSupported;
  }
  uint32_t parent = 0, oldDir = 0, newDir = 0;
  mfs::TUnixAttrs attrs;
  // Both folders are reached as a listing reaches them, through links.
  int32_t r = mfs::ResolveSettled(*session, wait, oldPath.dir.c_str(), parent, oldDir, attrs, true);
  if (r == 0)
    r = mfs::ResolveSettled(*session, wait, newPath.dir.c_str(), parent, newDir, attrs, true);
  if (wait.Stopped()) return kFsFileUserAbort;
  if (r != 0) {
    if (mfs::AnswerLost(*session, r)) ShowCantConnect();
    return kFsFileNotSupported;
  }
  const std::string oldLeaf = mfs::Utf16ToUtf8(oldPath.name);
  const std::string newLeaf = mfs::Utf16ToUtf8(newPath.name);
  // The source's inode, asked first: after a lost answer, the target holding it and the
  // source name no longer tell that the rename was made.
  uint32_t source = 0;
  r = mfs::AskSettled(*session, wait, [&] {
    mfs::TUnixAttrs a;
    const int32_t l = session->Lookup(oldDir, oldLeaf, source, a);
    if (l != 0) source = 0;
    return l == mfs::kPathNotResolved ? 0 : l;  // the rename tells that one
  });
  if (wait.Stopped()) return kFsFileUserAbort;
  if (!LostOrBox(*session, r)) return kFsFileNotSupported;
  r = mfs::AskSettled(
      *session, wait,
      [&] {
        uint32_t moved = 0;
        mfs::TUnixAttrs a;
        return session->Rename(oldDir, oldLeaf, newDir, newLeaf, moved, a);
      },
      [&](int32_t& out) {
        if (source == 0) return false;  // not known: asked again
        uint32_t atNew = 0, atOld = 0;
        mfs::TUnixAttrs a;
        const int32_t n = session->Lookup(newDir, newLeaf, atNew, a);
        const int32_t o = session->Lookup(oldDir, oldLeaf, atOld, a);
        if (mfs::AnswerLost(*session, n) || mfs::AnswerLost(*session, o)) {
          out = -1;
          return true;
        }
        if (o == 0 && atOld == source) return false;  // not made: asked again
        out = n == 0 && atNew == source ? 0 : mfs::kPathNotResolved;
        return true;
      });
  if (wait.Stopped()) return kFsFileUserAbort;
  if (!LostOrBox(*session, r)) return kFsFileNotSupported;
  return kFsFileOk;
}

int RenameMove(const wchar_t* oldName, const wchar_t* newName, bool move, bool overwrite) {
  TransferName from, to;
  if (!SplitTransferName(AsU16(oldName), from) || !SplitTransferName(AsU16(newName), to))
    return kFsFileNotSupported;
  // Names that differ only in case are one connection: a move between them is a rename.
  const bool copies = !move || !SameConnName(from.conn, to.conn);
  if (copies && !NewNameFitsOrBox(to.path)) return kFsFileWriteError;
  // One bound for every wait of the call; the host's progress is called meanwhile, so an
  // abort is seen.
  mfs::TFaultWait wait([&] { return ProgressAborts(AsU16(oldName), AsU16(newName), 0); });
  int result = kFsFileNotSupported;
  const TargetState target = CheckTarget(from, to, overwrite, wait, result);
  if (target == TargetState::Done) return result;
  const bool replace = target == TargetState::Replace;
  if (copies)
    return CopyRemoteFile(from.conn, from.path, to.conn, to.path, move, replace, overwrite);
  return MoveInConnection(from, to, wait);
}

}  // namespace
}  // namespace dolmen

extern "C" int WINAPI FsRenMovFileW(WCHAR* oldName, WCHAR* newName, BOOL move, BOOL overWrite,
                                    TFsRemoteInfo*) {
  try {
    return dolmen::RenameMove(oldName, newName, move != 0, overWrite != 0);
  } catch (...) {
    return kFsFileNotSupported;
  }
}
