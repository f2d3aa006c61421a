/*
 * Each step of acting on one entry either succeeds or shows at most one box and returns false or
 * null, so a caller just stops at the first failure. SplitEntry and NormaliseEntry fill the
 * target, SessionOrBox and ConnectOrBox give a connected session, and the rest turn the master's
 * answers into the connect box or a status box.
 */
#include "edit/entry_target.h"

#include "frame/msgbox.h"
#include "frame/pool.h"
#include "frame/remote_name.h"
#include "requests/mfs_settled.h"

namespace dolmen {

namespace {

constexpr int32_t kStatusCantCreatePath = 31;

}  // namespace

NameSplit SplitEntry(const wchar_t* remoteName, EntryTarget& t) {
  // Reset first, so no field of an earlier target survives a refused split.
  t = EntryTarget();
  return SplitHostNameOrBox(AsU16(remoteName), t.connName, t.rawPath);
}

bool NormaliseEntry(EntryTarget& t) {
  t.path = NormalisedPath(t.rawPath);
  if (t.path.empty()) return false;
  // For "a/b/c" the cut is at 3, giving parent "a/b" and name "c"; "c" alone has no '/' and gets
  // an empty parent.
  const size_t cut = t.path.rfind(u'/');
  if (cut == std::u16string::npos) {
    t.parent.clear();
    t.name = t.path;
  } else {
    t.parent = t.path.substr(0, cut);
    t.name = t.path.substr(cut + 1);
  }
  return true;
}

mfs::TMfsClient* SessionOrBox(const std::u16string& connName) {
  mfs::TMfsClient* session = GetClient(connName);
  if (!session) ShowCantConnect();
  return session;
}

bool ConnectOrBox(mfs::TMfsClient& session) {
  if (session.Connect() == 0) return true;
  ShowCantConnect();
  return false;
}

bool ResolveParentOrBox(mfs::TMfsClient& session, const std::u16string& parent,
                        uint32_t& inode) {
  uint32_t grandParent = 0;
  mfs::TUnixAttrs attrs;
  // Zeroed before the look-up, so a failure never leaves the caller an old inode.
  inode = 0;
  // A look-up whose answer was lost is asked again once the master is back; a master that
  // stays away is a lost connection, not a missing folder.
  mfs::TFaultWait wait;
  const int32_t r =
      mfs::ResolveSettled(session, wait, parent.c_str(), grandParent, inode, attrs, true);
  if (r == 0) return true;
  if (mfs::AnswerLost(session, r))
    ShowCantConnect();
  else
    ShowMfsError(kStatusCantCreatePath);
  return false;
}

bool LostOrBox(mfs::TMfsClient& session, int32_t status) {
  if (status == 0) return true;
  if (mfs::AnswerLost(session, status))
    ShowCantConnect();
  else
    ShowMfsError(status);
  return false;
}

bool StatusOrBox(int32_t status) {
  if (status == 0) return true;
  ShowMfsError(status);
  return false;
}

}  // namespace dolmen
