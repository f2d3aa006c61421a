// The connection dialog: the only editor of one section of moosefs.ini.
#pragma once

#include <windows.h>

#include <string>

namespace dolmen {

// Loads the section `section` of the INI file at iniPath, shows the modal connection dialog
// (resource 102) owned by parent, and writes the section back when the user confirms.
// Returns when the dialog closes.
void EditConnection(HWND parent, const std::u16string& iniPath, const std::u16string& section);

}  // namespace dolmen
