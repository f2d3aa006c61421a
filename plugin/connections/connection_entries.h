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

// Removes the whole section from moosefs.ini; the platform's result (false as well when
// moosefs.ini has no known place yet).
BOOL DeleteConnectionSection(const std::u16string& connName);

// The connection icon: 16 x 16 when small, else the system's standard size; shared, the
// host must not destroy it. nullptr when it cannot be loaded.
HICON ConnectionIcon(bool small);
constexpr wchar_t kConnectionIconName[] = L"MFSCOMP";

}  // namespace dolmen
