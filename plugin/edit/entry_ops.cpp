#include "edit/entry_ops.h"

#include "edit/attr_dialog.h"
#include "edit/trash_items.h"
#include "frame/texts.h"

namespace dolmen {

namespace {

constexpr uint8_t kNewFolderSetMask = kSetMaskMode | kSetMaskUid | kSetMaskGid;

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
  uint32_t inode = 0;
  mfs::TUnixAttrs attrs;
  if (!StatusOrBox(session->MkDir(parent, mfs::Utf16ToUtf8(t.name), 0, inode, attrs)))
    return false;
  GiveConnectionAccount(*session, inode, attrs);
  return true;
}

bool RemoveFolder(const EntryTarget& t) {
  uint32_t parent = 0;
  mfs::TMfsClient* session = ReadyForEntry(t, parent);
  return session && StatusOrBox(session->RmDir(parent, mfs::Utf16ToUtf8(t.name)));
}

bool DeleteEntry(const EntryTarget& t) {
  mfs::TMfsClient* session = SessionOrBox(t.connName);
  if (!session) return false;
  if (session->Meta()) return PurgeInTrash(*session, t);
  uint32_t parent = 0;
  if (!ConnectOrBox(*session) || !ResolveParentOrBox(*session, t.parent, parent)) return false;
  return StatusOrBox(session->Unlink(parent, mfs::Utf16ToUtf8(t.name)));
}

}  // namespace dolmen
