// The common frame of the exports that act on one entry of a connection: the host path split
// into connection name and path, the path normalised and split into parent and name, the
// session, its connect and the parent's inode, each step with the box the user sees when it
// fails.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/remote_name.h"
#include "session/mfs_client.h"

namespace dolmen {

// The host's remote-name buffers (FsExecuteFileW, FsExtractCustomIconW) hold MAX_PATH units.
constexpr size_t kHostNameChars = MAX_PATH;

struct EntryTarget {
  std::u16string connName;
  std::u16string rawPath;  // as the host gave it, with '/' for '\'
  std::u16string path;     // normalised, no trailing '/'
  std::u16string parent;   // path up to its last '/', empty directly below the top
  std::u16string name;     // the last component
};

// As SplitHostNameOrBox: a path without UTF-8 form is refused with its box.
NameSplit SplitEntry(const wchar_t* remoteName, EntryTarget& t);
// Normalises the path, trims trailing '/' and splits off the last component. False when
// nothing is left (the top of a connection or the root).
bool NormaliseEntry(EntryTarget& t);

// The session of the connection; the connect box when the pool has none to give.
mfs::TMfsClient* SessionOrBox(const std::u16string& connName);
// Connect; the connect box (not the status text) when it fails.
bool ConnectOrBox(mfs::TMfsClient& session);
// The parent folder's inode, links followed, a look-up whose answer was lost asked again once
// the master is back; the box "Can''t create path" when it does not resolve, the connect box
// when the master did not come back.
bool ResolveParentOrBox(mfs::TMfsClient& session, const std::u16string& parent,
                        uint32_t& inode);
// The master's verdict on an operation: 0 gives true, anything else its box (1..43) and false.
bool StatusOrBox(int32_t status);
// The same for a result that may be a lost answer (the master not back within the wait):
// the connect box for that.
bool LostOrBox(mfs::TMfsClient& session, int32_t status);

}  // namespace dolmen
