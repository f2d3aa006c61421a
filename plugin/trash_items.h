// Purge and restore of a meta connection's trash entries, found again by the inode written
// as eight upper-case hexadecimal digits and a '|' at the front of the entry's name.
#pragma once

#include <string>

#include "mfs_client.h"

namespace dolmen {

// True when the master purged (restored) the entry; false for a name without the prefix or
// a refused request.
bool PurgeTrashItem(mfs::TMfsClient& session, const std::u16string& name);
bool UndelTrashItem(mfs::TMfsClient& session, const std::u16string& name);

}  // namespace dolmen
