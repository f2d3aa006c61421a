#include "edit/entry_ops.h"

#include <functional>
#include <string>

#include "edit/attr_dialog.h"
#include "edit/trash_items.h"
#include "frame/texts.h"
#include "requests/mfs_settled.h"

namespace dolmen {

namespace {

constexpr uint8_t kNewFolderSetMask = kSetMaskMode | kSetMaskUid | kSetMaskGid;
constexpr int32_t kNameTaken = 5;  // the master's status for a name already in use

// The session, connected, and the parent's inode; null after the box that says why not.
// A meta connection has no folders: null without a box.
mfs::TMfsClient* ReadyForEntry(const EntryTarget& t, uint32_t& parentInode) {
  mfs::TMfsClient* session = SessionOrBox(t.connName);
  if (!session || session->Meta()) return nullptr;
  if (!ConnectOrBox(*session)) return nullptr;
  if (!ResolveParentOrBox(*session, t.parent, parentInode)) return nullptr;
  return session;
}

void GiveConnectionAccount(mfs::TMfsClient& session, uint32_t inode, mfs::TUnixAttrs attrs) {
  attrs.attr_uid = session.UID();
  attrs.attr_gid = session.GID();
  attrs.attr_mode = uint16_t(session.DMode());
  session.SetAttr(inode, 0, kNewFolderSetMask, 0, attrs);  // the folder exists either way
}

// In a meta connection the trash folder is the first component and everything after it is
// the entry's name: a trash entry's name may hold '/' itself.
bool PurgeInTrash(mfs::TMfsClient& session, const EntryTarget& t) {
  const std::u16string trash = TrashDirName();
  const std::u16string& p = t.rawPath;
  if (p.size() <= trash.size() || p.compare(0, trash.size(), trash) != 0 ||
      p[trash.size()] != u'/')
    return false;
  return PurgeTrashItem(session, p.substr(trash.size() + 1));
}

}  // namespace

bool MakeFolder(const EntryTarget& t) {
  uint32_t parent = 0;
  mfs::TMfsClient* session = ReadyForEntry(t, parent);
  if (!session) return false;
  const std::string name = mfs::Utf16ToUtf8(t.name);
  uint32_t inode = 0;
  mfs::TUnixAttrs attrs;
  // When the answer was lost, the name tells once the master is back: a folder there was
  // made by this request; nothing there, it is asked again; anything else holds the name.
  auto made = [&](int32_t& r) {
    uint32_t found = 0;
    mfs::TUnixAttrs a;
    r = session->Lookup(parent, name, found, a);
    if (r == mfs::kPathNotResolved) return false;
    if (r != 0) return mfs::AnswerLost(*session, r);
    if (a.attr_type != 'd') {
      r = kNameTaken;
      return true;
    }
    inode = found;
    attrs = a;
    return true;
  };
  mfs::TFaultWait wait;
  int32_t r = mfs::AskSettled(
      *session, wait, [&] { return session->MkDir(parent, name, 0, inode, attrs); }, made);
  // Asked again, the name was taken: by the first request, carried out after all.
  if (r == kNameTaken && wait.tries() > 1) {
    int32_t found = r;
    if (made(found) && found == 0) r = 0;
  }
  if (!LostOrBox(*session, r)) return false;
  GiveConnectionAccount(*session, inode, attrs);
  return true;
}

namespace {

// A removal (unlink or rmdir) of name in folder parent. When its answer was lost, the name
// tells once the master is back: gone, it was removed; still there, it is asked again.
int32_t RemoveSettled(mfs::TMfsClient& session, uint32_t parent, const std::string& name,
                      const std::function<int32_t()>& remove) {
  mfs::TFaultWait wait;
  return mfs::AskSettled(session, wait, remove, [&](int32_t& r) {
    uint32_t inode = 0;
    mfs::TUnixAttrs attrs;
    r = session.Lookup(parent, name, inode, attrs);
    if (r == mfs::kPathNotResolved) {
      r = 0;
      return true;
    }
    return mfs::AnswerLost(session, r);
  });
}

}  // namespace

bool RemoveFolder(const EntryTarget& t) {
  uint32_t parent = 0;
  mfs::TMfsClient* session = ReadyForEntry(t, parent);
  if (!session) return false;
  const std::string name = mfs::Utf16ToUtf8(t.name);
  return LostOrBox(*session, RemoveSettled(*session, parent, name,
                                           [&] { return session->RmDir(parent, name); }));
}

bool DeleteEntry(const EntryTarget& t) {
  mfs::TMfsClient* session = SessionOrBox(t.connName);
  if (!session) return false;
  if (session->Meta()) return PurgeInTrash(*session, t);
  uint32_t parent = 0;
  if (!ConnectOrBox(*session) || !ResolveParentOrBox(*session, t.parent, parent)) return false;
  const std::string name = mfs::Utf16ToUtf8(t.name);
  return LostOrBox(*session, RemoveSettled(*session, parent, name,
                                           [&] { return session->Unlink(parent, name); }));
}

}  // namespace dolmen
