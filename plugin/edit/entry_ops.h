// Folder creation, folder removal and deletion inside a connection, with the boxes the user
// sees. Each returns true when the master did it.
#pragma once

#include "edit/entry_target.h"

namespace dolmen {

// A new folder gets the connection's uid, gid and "dmode" (a failure of that second step
// does not undo the folder).
bool MakeFolder(const EntryTarget& t);
bool RemoveFolder(const EntryTarget& t);
// A file or link; in a meta connection a trash entry is purged.
bool DeleteEntry(const EntryTarget& t);

}  // namespace dolmen
