#include "frame/language.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <vector>

namespace dolmen {

namespace {

std::atomic<UserLangSource> gUserLang{nullptr};

// Closes a registry key on every path out.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey() {
    if (FKey) RegCloseKey(FKey);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  HKEY* Out() { return &FKey; }
  HKEY Get() const { return FKey; }

 private:
  HKEY FKey = nullptr;
};

}  // namespace

void SetUserLangSource(UserLangSource source) { gUserLang = source; }

std::u16string GetTcIniFileName() {
  RegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Ghisler\\Total Commander", 0, KEY_READ,
                    key.Out()) != ERROR_SUCCESS)
    return {};
  // One unit more than the value may fill, so a value stored without terminator ends too.
  std::vector<wchar_t> raw(kTcIniChars + 1, L'\0');
  DWORD type = 0;
  DWORD bytes = DWORD(kTcIniChars * sizeof(wchar_t));
  if (RegQueryValueExW(key.Get(), L"IniFileName", nullptr, &type,
                       reinterpret_cast<BYTE*>(raw.data()), &bytes) != ERROR_SUCCESS)
    return {};
  if (type != REG_SZ) return {};
  std::vector<wchar_t> expanded(kTcIniChars + 1, L'\0');
  DWORD need = ExpandEnvironmentStringsW(raw.data(), expanded.data(), DWORD(kTcIniChars));
  // A result that does not fit is no path at all rather than a cut one.
  if (need == 0 || need > kTcIniChars) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(expanded.data()));
}

uint16_t GetLanguageId() {
  std::u16string ini = GetTcIniFileName();
  if (!ini.empty()) {
    wchar_t lang[260] = {};
    GetPrivateProfileStringW(L"Configuration", L"LanguageIni", L"", lang, 260,
                             reinterpret_cast<const wchar_t*>(ini.c_str()));
    return std::wcscmp(lang, L"WCMD_POL.LNG") == 0 ? kLangPolish : 0;
  }
  UserLangSource source = gUserLang;
  return source ? source() : uint16_t(GetUserDefaultLangID());
}

}  // namespace dolmen
