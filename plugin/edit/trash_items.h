// Purge and restore of a meta connection's trash entries, found again by the inode written
// as eight upper-case hexadecimal digits and a '|' at the front of the entry's name.
#pragma once

#include <cstdint>
#include <string>

#include "session/mfs_client.h"

namespace dolmen {

// The inode of a trash entry's name: units 0-7 upper-case hexadecimal digits, unit 8 '|';
// whatever follows is not looked at. False for any other name.
bool TrashItemInode(const std::u16string& name, uint32_t& inode);

// True when the master purged (restored) the entry; false for a name without the prefix
// (no request) or a refused request. A failed connect shows the connect error box.
bool PurgeTrashItem(mfs::TMfsClient& session, const std::u16string& name);
bool UndelTrashItem(mfs::TMfsClient& session, const std::u16string& name);

}  // namespace dolmen
