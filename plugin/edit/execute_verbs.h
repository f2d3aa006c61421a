// The verbs of FsExecuteFileW on an entry inside a connection. Both return the host's
// execute result.
#pragma once

#include <windows.h>

#include "edit/entry_target.h"

namespace dolmen {

// "open": -2 for a folder and -1 for a file, with the resolved host path written into
// remoteName (a buffer of kHostNameChars units); 1 when the entry does not resolve, is of
// another type, its path climbs with "." or "..", or does not fit the buffer (which then
// stays untouched); 0 in a meta connection.
int OpenEntry(wchar_t* remoteName, const EntryTarget& t);

// "properties": the properties dialog over mainWin, then what the user changed is sent.
// 0 once the dialog ran (whatever was answered), 1 when the entry cannot be read.
int ShowEntryProperties(HWND mainWin, const EntryTarget& t);

}  // namespace dolmen
