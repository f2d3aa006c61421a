/*
 * Thin wrappers over the Win32 dialog calls that convert between the plug-in's UTF-16 strings and
 * wchar_t, and keep numeric and permission fields in one form.
 */
#include "frame/dialog_tools.h"

#include <vector>

namespace dolmen {

namespace {

const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

}  // namespace

void CentreOverParent(HWND dlg, HWND parent) {
  RECT p = {}, d = {};
  if (!parent || !GetWindowRect(parent, &p) || !GetWindowRect(dlg, &d)) return;
  // Half the size difference from the parent's edge: a parent spanning 100..500 and a dialog 200
  // wide give x = 100 + (400 - 200) / 2 = 200; a dialog wider than its parent starts left of it.
  const LONG x = p.left + ((p.right - p.left) - (d.right - d.left)) / 2;
  const LONG y = p.top + ((p.bottom - p.top) - (d.bottom - d.top)) / 2;
  SetWindowPos(dlg, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SetEditLimit(HWND dlg, int id, int limit) {
  SendDlgItemMessageW(dlg, id, EM_LIMITTEXT, WPARAM(limit), 0);
}

void SetDlgText(HWND dlg, int id, const char16_t* text) { SetDlgItemTextW(dlg, id, W(text)); }

std::u16string GetDlgText(HWND dlg, int id) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) return {};
  const int n = GetWindowTextLengthW(c);
  if (n <= 0) return {};
  // One unit more for the terminator GetWindowTextW writes; the string keeps only the units
  // actually copied, which can be fewer than the length asked for.
  std::vector<wchar_t> buf(size_t(n) + 1, L'\0');
  const int got = GetWindowTextW(c, buf.data(), n + 1);
  return std::u16string(reinterpret_cast<const char16_t*>(buf.data()), size_t(got > 0 ? got : 0));
}

bool ReadUnsignedField(HWND dlg, int id, uint32_t& value) {
  const std::u16string text = GetDlgText(dlg, id);
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + uint64_t(c - u'0');
    // Checked after each digit, so the 64-bit sum never overflows; leading zeros are still
    // accepted.
    if (v > 0xFFFFFFFFull) return false;
  }
  value = uint32_t(v);
  return true;
}

void SetUnsignedField(HWND dlg, int id, uint32_t value) {
  SetDlgItemTextW(dlg, id, std::to_wstring(value).c_str());
}

void ShowPermissionBits(HWND dlg, int firstId, uint32_t mode) {
  for (int i = 0; i < 9; ++i) {
    // Box i holds 0400 shifted right i places: box 0 is 0400, box 8 is 01.
    const uint32_t bit = 0400u >> i;
    CheckDlgButton(dlg, firstId + i, (mode & bit) ? BST_CHECKED : BST_UNCHECKED);
  }
}

uint32_t ReadPermissionBits(HWND dlg, int firstId) {
  uint32_t mode = 0;
  for (int i = 0; i < 9; ++i)
    if (IsDlgButtonChecked(dlg, firstId + i) == BST_CHECKED) mode |= 0400u >> i;
  return mode;
}

void ToggleCheck(HWND dlg, int id) {
  const bool on = IsDlgButtonChecked(dlg, id) == BST_CHECKED;
  CheckDlgButton(dlg, id, on ? BST_UNCHECKED : BST_CHECKED);
}

}  // namespace dolmen
