#include "transfer/move_source.h"

#include "base/fault_wait.h"
#include "frame/msgbox.h"
#include "frame/wfx_api.h"
#include "requests/mfs_settled.h"
#include "transfer/copy_rules.h"
#include "transfer/remote_target.h"

namespace dolmen {

namespace {

std::string LastName(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return mfs::Utf16ToUtf8(slash == std::u16string::npos ? path : path.substr(slash + 1));
}

}  // namespace

int RemoveMovedSource(mfs::TMfsClient& session, const std::u16string& path, uint32_t inode,
                      bool followed, const char16_t* source, const char16_t* target, int percent,
                      int failed) {
  mfs::TFaultWait wait([&] { return ProgressAborts(source, target, percent); });
  // Every try looks first and unlinks only what it found, so a try made again after a lost
  // answer settles it: a name already gone, or naming something else, is done.
  auto lookThenUnlink = [&]() -> int32_t {
    uint32_t parent = 0, found = 0;
    mfs::TUnixAttrs attrs;
    int32_t r = session.FileExists(path.c_str(), parent, found, attrs);
    // A folder that no longer resolves holds nothing of ours (a lost answer disconnects).
    if (r == -1 && session.GetConnected()) return 0;
    if (r == kMfsNoSuchFile) return 0;
    if (r != 0) return r;
    if (found != inode) {
      if (!followed || attrs.attr_type != 'l') return 0;
      // The copy read the file the link leads to: the link goes while it still leads there.
      uint32_t linkParent = 0;
      if (!session.PathRessolve(path.c_str(), nullptr, linkParent, found, attrs, true))
        return session.GetConnected() ? 0 : -1;
      if (found != inode) return 0;
    }
    return session.Unlink(parent, LastName(path));
  };
  // A source whose session lost its master during the copy is asked once it is back.
  session.Connect();
  const int32_t r = mfs::AskSettled(session, wait, lookThenUnlink);
  if (r == 0) return kFsFileOk;
  if (wait.Stopped()) return kFsFileUserAbort;
  if (mfs::AnswerLost(session, r) || r == mfs::MFS_ERROR_CANTCONNECT) {
    ShowCantConnect();
  } else {
    ShowMfsError(r);
  }
  return failed;
}

}  // namespace dolmen
