#include "connections/connection_entries.h"

#include "connections/conn_dialog.h"
#include "connections/conn_store.h"
#include "frame/pool.h"
#include "frame/state.h"

namespace dolmen {

bool IsConnectionEntry(const std::u16string& connName, const std::u16string& path) {
  return path.empty() && !connName.empty() && ConnectionExists(connName);
}

void EditConnectionSection(HWND parent, const std::u16string& connName) {
  EditConnection(parent, ConnIniPath(), connName);
}

BOOL DeleteConnectionSection(const std::u16string& connName) {
  const std::u16string ini = ConnIniPath();
  // An empty file name would make the platform act on win.ini.
  if (ini.empty()) return FALSE;
  auto removeOne = [&] {
    return WritePrivateProfileStringW(reinterpret_cast<const wchar_t*>(connName.c_str()), nullptr,
                                      nullptr, reinterpret_cast<const wchar_t*>(ini.c_str()));
  };
  // The platform removes the first section of that name only; each pass takes one more (the
  // bound only guards against a platform that reports a removal it did not make).
  const BOOL removed = removeOne();
  for (int pass = 0; removed && pass < 1024 && IniHasSection(ini, connName); ++pass)
    if (!removeOne()) break;
  return removed;
}

HICON ConnectionIcon(bool small) {
  if (small)
    return static_cast<HICON>(
        LoadImageW(ModuleInstance(), kConnectionIconName, IMAGE_ICON, 16, 16, LR_SHARED));
  return LoadIconW(ModuleInstance(), kConnectionIconName);
}

}  // namespace dolmen
