// Test helpers: a private stand-in for the file manager's registry settings (HKCU is
// redirected, in this process only, to a fresh key that is deleted afterwards, so parallel
// tests never see each other's values) and a scratch folder for INI files.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "frame/language.h"

namespace dolmen::test {

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    wchar_t tmp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, tmp);
    // Only a folder this call created is ours: Wine reuses process ids, so a folder left by a
    // crashed run may carry the same name.
    do {
      FPath = std::wstring(tmp) + L"dolmen-test-" + std::to_wstring(GetCurrentProcessId()) +
              L"-" + std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64());
    } while (!CreateDirectoryW(FPath.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
  }
  ~ScratchDir() {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((FPath + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
          DeleteFileW((FPath + L"\\" + fd.cFileName).c_str());
      } while (FindNextFileW(h, &fd));
      FindClose(h);
    }
    RemoveDirectoryW(FPath.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::wstring& Path() const { return FPath; }
  std::u16string Path16() const { return std::u16string(FPath.begin(), FPath.end()); }
  // Writes a file of the given bytes; returns its full path.
  std::wstring Write(const std::wstring& name, const std::string& bytes) const {
    std::wstring full = FPath + L"\\" + name;
    HANDLE f = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      DWORD done = 0;
      WriteFile(f, bytes.data(), DWORD(bytes.size()), &done, nullptr);
      CloseHandle(f);
    }
    return full;
  }

 private:
  std::wstring FPath;
};

class HostSettings {
 public:
  HostSettings() {
    static std::atomic<int> counter{0};
    FSubKey = L"Software\\DolmenTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(++counter);
    RegCreateKeyExW(HKEY_CURRENT_USER, FSubKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &FRoot, nullptr);
    FOverridden = FRoot && RegOverridePredefKey(HKEY_CURRENT_USER, FRoot) == ERROR_SUCCESS;
  }
  ~HostSettings() {
#ifndef DOLMEN_HOST_SETTINGS_REGISTRY_ONLY
    dolmen::SetUserLangSource(nullptr);
#endif
    if (FOverridden) RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (FRoot) RegCloseKey(FRoot);
    RegDeleteTreeW(HKEY_CURRENT_USER, FSubKey.c_str());
  }
  HostSettings(const HostSettings&) = delete;
  HostSettings& operator=(const HostSettings&) = delete;

  bool Ok() const { return FOverridden; }

  // Sets the value "IniFileName" of "Software\Ghisler\Total Commander" with the given type.
  bool SetIniFileName(const std::wstring& value, DWORD type = REG_SZ) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Ghisler\\Total Commander", 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    LSTATUS s = RegSetValueExW(key, L"IniFileName", 0, type,
                               reinterpret_cast<const BYTE*>(value.c_str()),
                               DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return s == ERROR_SUCCESS;
  }
  bool SetIniFileNameDword(DWORD v) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Ghisler\\Total Commander", 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    LSTATUS s = RegSetValueExW(key, L"IniFileName", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
    return s == ERROR_SUCCESS;
  }
  bool CreateKeyOnly() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Ghisler\\Total Commander", 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }

#ifndef DOLMEN_HOST_SETTINGS_REGISTRY_ONLY
  // The user's default language as the plug-in sees it (only for the plug-in's code linked
  // into the test program; a program that loads the DLL defines the macro above).
  static void SetUserLanguage(uint16_t id) {
    static std::atomic<uint16_t> lang{0};
    lang = id;
    dolmen::SetUserLangSource([]() -> uint16_t { return lang; });
  }
#endif

  // Makes the plug-in's texts Polish (true) or English (false) through a host INI.
  bool UseHostLanguage(const ScratchDir& dir, bool polish) {
    std::wstring ini = dir.Write(L"wincmd.ini", polish ? "[Configuration]\r\nLanguageIni=WCMD_POL.LNG\r\n"
                                                       : "[Configuration]\r\nLanguageIni=WCMD_DEU.LNG\r\n");
    return SetIniFileName(ini);
  }

 private:
  std::wstring FSubKey;
  HKEY FRoot = nullptr;
  bool FOverridden = false;
};

}  // namespace dolmen::test
