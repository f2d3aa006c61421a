// The file manager's language setting as the loaded plug-in reads it: HKCU is redirected, in
// this process only, to a fresh key (deleted afterwards) whose "IniFileName" names an INI
// with the given "LanguageIni".
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "plugin_host.h"

namespace testhost {

class HostLanguage {
 public:
  HostLanguage() {
    static std::atomic<int> counter{0};
    FSubKey = L"Software\\DolmenHostTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(++counter);
    RegCreateKeyExW(HKEY_CURRENT_USER, FSubKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &FRoot, nullptr);
    FOverridden = FRoot && RegOverridePredefKey(HKEY_CURRENT_USER, FRoot) == ERROR_SUCCESS;
  }
  ~HostLanguage() {
    if (FOverridden) RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (FRoot) RegCloseKey(FRoot);
    RegDeleteTreeW(HKEY_CURRENT_USER, FSubKey.c_str());
  }
  HostLanguage(const HostLanguage&) = delete;
  HostLanguage& operator=(const HostLanguage&) = delete;

  // Polish (the file manager's Polish language file) or English (another one).
  bool Use(const TempDir& dir, bool polish) {
    const std::wstring ini = dir.File(L"wincmd-lang.ini");
    if (!FOverridden ||
        !WriteFileBytes(ini, polish ? "[Configuration]\r\nLanguageIni=WCMD_POL.LNG\r\n"
                                    : "[Configuration]\r\nLanguageIni=WCMD_ENG.LNG\r\n"))
      return false;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Ghisler\\Total Commander", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    const LSTATUS s = RegSetValueExW(key, L"IniFileName", 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(ini.c_str()),
                                     DWORD((ini.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return s == ERROR_SUCCESS;
  }

 private:
  std::wstring FSubKey;
  HKEY FRoot = nullptr;
  bool FOverridden = false;
};

}  // namespace testhost
