// The connection dialog: the only editor of one section of moosefs.ini.
#pragma once

#include <windows.h>

#include <string>

namespace dolmen {

// Loads the section `section` of the INI file at iniPath, shows the modal connection dialog
// (resource 102) owned by parent, and writes the section back when the user confirms.
// Returns when the dialog closes.
// Every key the user changed, and every key the section lacks, is written; a failed write is
// shown in an error box.
void EditConnection(HWND parent, const std::u16string& iniPath, const std::u16string& section);

// The dialog procedure of resource 102 (lParam of WM_INITDIALOG: the fields it edits).
INT_PTR CALLBACK ConnDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace dolmen
