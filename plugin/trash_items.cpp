// Trash entries of a meta connection (not built yet: nothing is purged or restored so far).
#include "trash_items.h"

namespace dolmen {

bool PurgeTrashItem(mfs::TMfsClient&, const std::u16string&) { return false; }
bool UndelTrashItem(mfs::TMfsClient&, const std::u16string&) { return false; }

}  // namespace dolmen
