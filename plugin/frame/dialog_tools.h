// Small helpers shared by the plug-in's dialogs: placing a dialog over its owner, edit
// limits, numeric fields and the nine check boxes of a permission group.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace dolmen {

// Centres dlg over parent (size and z-order kept); stays put when a rectangle is unknown.
void CentreOverParent(HWND dlg, HWND parent);
// The text limit of one edit control.
void SetEditLimit(HWND dlg, int id, int limit);
void SetDlgText(HWND dlg, int id, const char16_t* text);
std::u16string GetDlgText(HWND dlg, int id);
// An unsigned 32-bit decimal number made of digits only; false for an empty field, any
// other character or a value above 4294967295.
bool ReadUnsignedField(HWND dlg, int id, uint32_t& value);
void SetUnsignedField(HWND dlg, int id, uint32_t value);

// Nine check boxes firstId..firstId+8 for the bits 0400, 0200, ..., 01.
void ShowPermissionBits(HWND dlg, int firstId, uint32_t mode);
uint32_t ReadPermissionBits(HWND dlg, int firstId);
// A click on a check box that is not automatic: checked becomes unchecked, anything else
// becomes checked.
void ToggleCheck(HWND dlg, int id);

}  // namespace dolmen
