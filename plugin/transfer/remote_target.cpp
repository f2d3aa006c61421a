#include "transfer/remote_target.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "base/mfs_names.h"
#include "base/paths.h"
#include "base/fault_wait.h"
#include "frame/msgbox.h"
#include "frame/remote_name.h"
#include "frame/session_chores.h"
#include "frame/wfx_api.h"
#include "requests/mfs_settled.h"

namespace dolmen {

bool SplitTransferName(const char16_t* hostName, TransferName& out) {
  std::u16string conn, path;
  if (SplitHostNameOrBox(hostName, conn, path) != NameSplit::kOk) return false;
  path = NormalisedPath(path);
  if (path.empty()) return false;
  out.conn = conn;
  out.path = path;
  return true;
}

bool ResolveTarget(mfs::TMfsClient& session, const std::u16string& path, RemoteTarget& out,
                   const std::function<void(uint32_t dir)>& alongside,
                   const std::function<bool()>& stopping) {
  out = RemoteTarget();
  std::vector<char16_t> dir(path.begin(), path.end());
  dir.push_back(0);
  std::vector<char16_t> last(dir.size(), 0);
  mfs::PathSplitLast(dir.data(), last.data(), u'/');
  uint32_t parent = 0;
  mfs::TUnixAttrs dirAttrs;
  // Look-ups whose answers were lost are asked again once the master is back: never is a
  // lost answer taken for a missing folder or a free name.
  mfs::TFaultWait wait(stopping);
  const int32_t found = mfs::ResolveSettled(session, wait, dir.data(), parent, out.dir, dirAttrs, true);
  if (found != 0) {
    if (mfs::AnswerLost(session, found) && !wait.Stopped()) ShowCantConnect();
    return false;
  }
  out.name = mfs::Utf16ToUtf8(last.data());
  if (out.name.empty()) return false;
  int32_t looked = -1;
  auto lookup = [&] { looked = session.Lookup(out.dir, out.name, out.inode, out.attrs); };
  if (alongside)
    session.Pipelined({lookup, [&] { alongside(out.dir); }});
  else
    lookup();
  if (mfs::AnswerLost(session, looked)) {
    looked = mfs::AskSettled(session, wait, [&] {
      return session.Lookup(out.dir, out.name, out.inode, out.attrs);
    });
    if (mfs::AnswerLost(session, looked)) {
      if (!wait.Stopped()) ShowCantConnect();
      return false;
    }
  }
  out.exists = looked == 0;
  if (!out.exists) {
    out.inode = 0;
    out.attrs = mfs::TUnixAttrs();
  }
  return true;
}

int NamingFailed(int32_t status) {
  if (status != kMfsFileExists) ShowMfsError(status);
  return kFsFileWriteError;
}

bool NewNameFitsOrBox(const std::u16string& path) {
  std::vector<char16_t> dir(path.begin(), path.end());
  dir.push_back(0);
  std::vector<char16_t> last(dir.size(), 0);
  mfs::PathSplitLast(dir.data(), last.data(), u'/');
  if (mfs::Utf16ToUtf8(last.data()).size() <= mfs::kMfsNameMax) return true;
  ShowCantCreateDest();
  return false;
}

int32_t OpenedForRead::Open(uint32_t inode, mfs::TUnixAttrs& attrs) {
  // Noted before anyone else's release can go out: one sent in between would close it.
  mfs::TLockGuard held(FSession.ScWrLock());
  int32_t r = FSession.OpenCheck(inode, 1, attrs);
  if (r != 0) return r;
  FSession.NoteFileOpen(inode);
  FInode = inode;
  return 0;
}

void OpenedForRead::Release() {
  if (FInode != 0) FSession.ReleaseFile(FInode);
  FInode = 0;
}

std::string TemporaryName() {
  static std::atomic<uint32_t> counter{0};
  char buf[64];
  std::snprintf(buf, sizeof buf, ".~dolmen-%08lx-%08lx-%lu.part",
                static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned long>(GetTickCount()),
                static_cast<unsigned long>(++counter));
  return buf;
}

namespace {

// True when `name` in dir is the entry inode.
bool NameIs(mfs::TMfsClient& session, uint32_t dir, const std::string& name, uint32_t inode) {
  mfs::TUnixAttrs attrs;
  uint32_t found = 0;
  return session.Lookup(dir, name, found, attrs) == 0 && found == inode;
}

}  // namespace

NewRemoteFile::NewRemoteFile(mfs::TMfsClient& session, uint32_t dir, std::string name,
                             bool replace)
    : FSession(session), FDir(dir), FName(std::move(name)), FReplace(replace) {}

NewRemoteFile::~NewRemoteFile() {
  if (FCommitted || (FInode == 0 && !FCreateLost)) return;
  try {
    RemoveLeftover();
  } catch (...) {
  }
}

namespace {

// Removes the file under temp in dir for good (trash time 0, then unlink), when it is the
// entry inode (0: whatever file is there, the name being ours). maybeNamed: a naming whose
// answer was lost may have been made: the target's name `name` goes when it holds this file,
// and a file that still holds another name then is the user's: only the temporary name goes,
// its trash time untouched. True once nothing of it is left or it is not ours; false when the
// master's answer was lost.
bool RemoveByName(mfs::TMfsClient& session, uint32_t dir, const std::string& temp, uint32_t inode,
                  bool maybeNamed, const std::string& name) {
  if (maybeNamed && inode != 0 && !name.empty()) {
    // The copy was reported failed: a naming the master carried out after all (one it had
    // queued while it was frozen, say) is undone, so the name never holds that file.
    mfs::TUnixAttrs attrs;
    uint32_t found = 0;
    const int32_t r = session.Lookup(dir, name, found, attrs);
    if (mfs::AnswerLost(session, r)) return false;
    if (r == 0 && found == inode) {
      int32_t unlinked = -1;
      session.Pipelined({[&] { session.SetTrashTime(inode, 0); },
                         [&] { unlinked = session.Unlink(dir, name); }});
      if (mfs::AnswerLost(session, unlinked)) return false;
    }
  }
  if (inode == 0 || maybeNamed) {
    mfs::TUnixAttrs attrs;
    uint32_t found = 0;
    const int32_t r = session.Lookup(dir, temp, found, attrs);
    if (mfs::AnswerLost(session, r)) return false;
    if (r != 0 || attrs.attr_type != 'f' || (inode != 0 && found != inode)) return true;
    inode = found;
    if (attrs.attr_nlink > 1) return !mfs::AnswerLost(session, session.Unlink(dir, temp));
  }
  int32_t unlinked = -1;
  session.Pipelined({[&] { session.SetTrashTime(inode, 0); },
                     [&] { unlinked = session.Unlink(dir, temp); }});
  return !mfs::AnswerLost(session, unlinked);
}

}  // namespace

void NewRemoteFile::RemoveLeftover() {
  const uint32_t dir = FDir;
  const std::string temp = FCreatedName;
  const uint32_t inode = FInode;  // 0: made, its answer lost
  const bool maybeNamed = FNamingLost;
  const std::string name = FName;
  Release();
  // A failure may have cost the session its connection; one try to get it back now.
  if (FSession.Connect() == 0 && RemoveByName(FSession, dir, temp, inode, maybeNamed, name)) return;
  DeferChore(FSession, [dir, temp, inode, maybeNamed, name](mfs::TMfsClient& session) {
    return RemoveByName(session, dir, temp, inode, maybeNamed, name);
  });
}

int32_t NewRemoteFile::CreateOnce() {
  const bool opening = FSession.OffersCreate();
  FInode = 0;
  FOpen = false;
  const int32_t r = opening ? FSession.Create(FDir, FCreatedName, 0, FInode, FAttrs)
                            : FSession.MkNod(FDir, FCreatedName, 'f', 0, 0, FInode, FAttrs);
  FCreateLost = mfs::AnswerLost(FSession, r);
  if (r != 0) {
    FInode = 0;
    return r;
  }
  if (opening) {
    FSession.NoteFileOpen(FInode);
    FOpen = true;
  }
  return 0;
}

int32_t NewRemoteFile::Create() {
  int32_t r = 0;
  // An open is noted before anyone else's release can go out: one sent in between would
  // close it.
  mfs::TLockGuard held(FSession.ScWrLock());
  // A temporary name met by chance is left alone: another one is tried.
  for (int attempt = 0; attempt < 4; ++attempt) {
    FCreatedName = TemporaryName();
    r = CreateOnce();
    if (r != kMfsFileExists) break;
  }
  return r;
}

void NewRemoteFile::CreateAlongside(uint32_t dir) {
  // Runs twice in a pipeline (gather, then answer): the name must stay the same.
  FDir = dir;
  if (FCreatedName.empty()) FCreatedName = TemporaryName();
  mfs::TLockGuard held(FSession.ScWrLock());  // as in Create
  FAlongside = CreateOnce();
}

int32_t NewRemoteFile::OpenForWrite() {
  mfs::TLockGuard held(FSession.ScWrLock());  // as in Create
  mfs::TUnixAttrs attrs;
  int32_t r = FSession.OpenCheck(FInode, 4, attrs);
  if (r != 0) return r;
  FAttrs = attrs;
  FSession.NoteFileOpen(FInode);
  FOpen = true;
  return 0;
}

bool NewRemoteFile::CreateOpened(const std::function<bool()>& stopping) {
  // Made beside the look-up already, or refused there for a reason other than a temporary
  // name met by chance: not asked again.
  const bool made = FAlongside == 0 || (FAlongside != kNotTried && FAlongside != kMfsFileExists);
  int32_t r = made ? FAlongside : Create();
  bool stopped = false;  // the user ended the wait for a lost answer
  if (FCreateLost) r = SettleCreate([&] { return stopped = stopping && stopping(); });
  if (r != 0) {
    if (mfs::AnswerLost(FSession, r)) {
      if (!stopped) ShowCantConnect();
    } else
      ShowCantCreateDest();
    return false;
  }
  if (!FOpen && OpenForWrite() != 0) {
    ShowCantOpenDest();
    return false;
  }
  return true;
}

bool NewRemoteFile::Renew(const std::function<bool()>& stopping) {
  RemoveLeftover();
  FInode = 0;
  FCreateLost = false;
  FNamingLost = false;
  FAlongside = kNotTried;
  return CreateOpened(stopping);
}

int32_t NewRemoteFile::SettleCreate(const std::function<bool()>& stopping) {
  // The file under our name is ours: made by the create whose answer was lost; it is opened
  // for writing next.
  auto adopt = [&](int32_t& r) {
    uint32_t inode = 0;
    mfs::TUnixAttrs attrs;
    r = FSession.Lookup(FDir, FCreatedName, inode, attrs);
    if (r == 0) {
      FInode = inode;
      FAttrs = attrs;
      FOpen = false;
      FCreateLost = false;
      return true;
    }
    return mfs::AnswerLost(FSession, r);
  };
  mfs::TFaultWait wait(stopping);
  int32_t r = mfs::AskSettled(
      FSession, wait,
      [&] {
        mfs::TLockGuard held(FSession.ScWrLock());  // as in Create
        return CreateOnce();
      },
      adopt);
  // Asked again, the name was taken: by the first create, carried out after all.
  if (r == kMfsFileExists) {
    int32_t found = r;
    if (adopt(found) && found == 0) r = 0;
  }
  return r;
}

void NewRemoteFile::Release() {
  if (!FOpen) return;
  FOpen = false;
  FSession.ReleaseFile(FInode);
}

int32_t NewRemoteFile::Commit(const mfs::TMfsClient::TPipelineStep& before,
                              const std::function<bool()>& stopping) {
  const int32_t r = TakeTargetNameOrReplace(FSession, FDir, FCreatedName, FInode, FName, FReplace,
                                            FOverwrite, before, stopping);
  if (r == 0) FCommitted = true;
  FNamingLost = mfs::AnswerLost(FSession, r);
  return r;
}

namespace {

// One try of the naming (and the step that goes with it): r is left -1 when no answer came.
// A new name is a second link; the temporary name goes only once that is made (the file then
// keeps a name, so nothing reaches the trash and its trash time is never touched), and a
// refused link leaves the file to its owner's clean-up, which removes it for good.
int32_t NameOnce(mfs::TMfsClient& session, uint32_t dir, const std::string& temp, uint32_t inode,
                 const std::string& name, bool replace, const mfs::TMfsClient::TPipelineStep& before) {
  mfs::TUnixAttrs attrs;
  uint32_t named = 0;
  int32_t r = -1;
  auto naming = [&] {
    r = replace ? session.Rename(dir, temp, dir, name, named, attrs) : session.Link(inode, dir, name, attrs);
  };
  if (before) {
    session.Pipelined({before, naming});
  } else {
    naming();
  }
  return r;
}

}  // namespace

namespace {

// Drops temp while it still names inode: true once it does not; false while the master's
// answer is lost.
bool DropNameOf(mfs::TMfsClient& session, uint32_t dir, const std::string& temp, uint32_t inode) {
  uint32_t found = 0;
  mfs::TUnixAttrs attrs;
  const int32_t l = session.Lookup(dir, temp, found, attrs);
  if (mfs::AnswerLost(session, l)) return false;
  if (l != 0 || found != inode) return true;
  return !mfs::AnswerLost(session, session.Unlink(dir, temp));
}

// The temporary name of a file that has its own: a lost answer is settled by the name, so
// no second name of the user's file stays in the folder (only a name is dropped: the file
// keeps its own, and nothing goes to the trash). Not settled within the wait (the master
// away, an abort): the session's clean-up drops it once the master answers again.
void DropTemporaryName(mfs::TMfsClient& session, uint32_t dir, const std::string& temp,
                       uint32_t inode, const std::function<bool()>& stopping) {
  mfs::TFaultWait wait(stopping);
  const int32_t r = mfs::AskSettled(
      session, wait, [&] { return session.Unlink(dir, temp); },
      [&](int32_t& out) {
        uint32_t found = 0;
        mfs::TUnixAttrs attrs;
        const int32_t l = session.Lookup(dir, temp, found, attrs);
        if (mfs::AnswerLost(session, l)) {
          out = l;
          return true;  // looked again later
        }
        if (l == 0 && found == inode) return false;  // still there: unlinked again
        out = 0;
        return true;
      });
  if (r != 0)
    DeferChore(session, [dir, temp, inode](mfs::TMfsClient& s) { return DropNameOf(s, dir, temp, inode); });
}

}  // namespace

int32_t TakeTargetName(mfs::TMfsClient& session, uint32_t dir, const std::string& temp,
                       uint32_t inode, const std::string& name, bool replace,
                       const mfs::TMfsClient::TPipelineStep& before,
                       const std::function<bool()>& stopping) {
  int32_t r = NameOnce(session, dir, temp, inode, name, replace, before);
  // The link to the master dropped on the way (a master restarted or killed and started
  // again): once it is back, the names tell whether the step was made, and a file still
  // under its temporary name is named again, within the one bound of a fault's wait.
  mfs::TFaultWait retry(stopping);
  while (r != 0 && inode != 0 && !session.GetConnected()) {
    if (session.Connect() != 0) {
      if (!retry.Again()) break;
      continue;
    }
    if (NameIs(session, dir, name, inode)) {
      r = 0;  // made by the master, its answer lost
      break;
    }
    if (!NameIs(session, dir, temp, inode) || !retry.Again()) break;
    r = NameOnce(session, dir, temp, inode, name, replace, before);
  }
  if (r == 0 && !replace) DropTemporaryName(session, dir, temp, inode, stopping);
  return r;
}

int32_t TakeTargetNameOrReplace(mfs::TMfsClient& session, uint32_t dir, const std::string& temp,
                                uint32_t inode, const std::string& name, bool replace,
                                bool overwrite, const mfs::TMfsClient::TPipelineStep& before,
                                const std::function<bool()>& stopping) {
  int32_t r = TakeTargetName(session, dir, temp, inode, name, replace, before, stopping);
  if (r != kMfsFileExists || replace || !overwrite) return r;
  // Another copy took the name after the target check: the later one replaces it, as the
  // user allowed, only when it is a file or a link (a folder is never replaced).
  uint32_t found = 0;
  mfs::TUnixAttrs attrs;
  const int32_t l = session.Lookup(dir, name, found, attrs);
  if (l == 0 && attrs.attr_type != 'f' && attrs.attr_type != 'l') return r;
  if (l != 0 && l != kMfsNoSuchFile) return l;
  return TakeTargetName(session, dir, temp, inode, name, true, nullptr, stopping);
}

}  // namespace dolmen
