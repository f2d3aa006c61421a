/*
 * Trash names are parsed for their leading inode. Purge and restore share one path: parse the
 * name, connect, then send the request through a member pointer.
 */
#include "edit/trash_items.h"

#include "frame/msgbox.h"

namespace dolmen {

namespace {

constexpr size_t kInodeDigits = 8;

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;  // lower case is not ours: the listing writes upper case
}

// Purge and Undel differ only in the request.
bool ActOnTrashItem(mfs::TMfsClient& session, const std::u16string& name,
                    int32_t (mfs::TMfsClient::*request)(uint32_t)) {
  uint32_t inode = 0;
  // A name that is not a trash entry fails here, before any connect and with no box.
  if (!TrashItemInode(name, inode)) return false;
  if (session.Connect() != 0) {
    ShowCantConnect();
    return false;
  }
  return (session.*request)(inode) == 0;
}

}  // namespace

bool TrashItemInode(const std::u16string& name, uint32_t& inode) {
  // At least nine units are needed, eight digits and the '|'; "0000001A|x" gives inode 26.
  if (name.size() <= kInodeDigits || name[kInodeDigits] != u'|') return false;
  uint32_t v = 0;
  for (size_t i = 0; i < kInodeDigits; ++i) {
    const int d = HexDigit(name[i]);
    if (d < 0) return false;
    // Each digit shifts in four bits, and eight digits fill exactly 32 bits, so nothing overflows.
    v = (v << 4) | uint32_t(d);
  }
  inode = v;
  return true;
}

bool PurgeTrashItem(mfs::TMfsClient& session, const std::u16string& name) {
  return ActOnTrashItem(session, name, &mfs::TMfsClient::Purge);
}

bool UndelTrashItem(mfs::TMfsClient& session, const std::u16string& name) {
  return ActOnTrashItem(session, name, &mfs::TMfsClient::Undel);
}

}  // namespace dolmen
