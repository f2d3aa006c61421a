// The plug-in's root, where the entries are the connections of moosefs.ini: defining a
// connection, editing it, removing its section, and the icon of a connection entry.
#pragma once

#include <windows.h>

#include <string>

namespace dolmen {

// A connection entry: the top of a connection (nothing after its name) whose section has a
// non-empty "host". The hint entries of an empty root are none.
bool IsConnectionEntry(const std::u16string& connName, const std::u16string& path);

// Opens the connection dialog for the section connName, owned by parent.
void EditConnectionSection(HWND parent, const std::u16string& connName);

// Removes the connection from moosefs.ini: its section and any other spelt the same but for
// case, which would otherwise take its place under the same name. The platform's result for
// the first (false as well when moosefs.ini has no known place yet).
BOOL DeleteConnectionSection(const std::u16string& connName);

// The connection icon: 16 x 16 when small, else the system's standard size; shared, the
// host must not destroy it. nullptr when it cannot be loaded.
HICON ConnectionIcon(bool small);
constexpr wchar_t kConnectionIconName[] = L"MFSCOMP";

}  // namespace dolmen
