/*
 * Reads and writes keys and sections of the connection INI file through the platform's
 * private-profile functions. An empty path is answered with the default or false before the
 * platform is called. IniHasKey builds on IniGet with a sentinel default, IniDeleteKey builds on
 * IniHasKey, and IniHasSection builds on IniSectionNames, which folds names that differ only in
 * case through SameConnName.
 */
#include "connections/conn_store.h"

#include <windows.h>

#include <algorithm>

#include "base/ini_values.h"
#include "base/md5.h"
#include "frame/language.h"
#include "frame/msgbox.h"
#include "frame/pool.h"
#include "platform/platform.h"

namespace dolmen {

namespace {

// Relies on wchar_t being 16 bits, as on Windows; the pointer is valid only while s lives.
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// A default no INI value can hold: it tells a missing key from an empty one.
const char16_t kMissing[] = u"\x01\x02missing";

}  // namespace

std::u16string IniGet(const std::u16string& ini, const std::u16string& section,
                      const std::u16string& key, const std::u16string& def) {
  if (ini.empty()) return def;
  return mfs::IniReadString(ini, section, key, def);
}

bool IniHasKey(const std::u16string& ini, const std::u16string& section,
               const std::u16string& key) {
  // Only an absent key yields the sentinel, so a present key with an empty value still counts as
  // present.
  return IniGet(ini, section, key, kMissing) != kMissing;
}

bool IniPut(const std::u16string& ini, const std::u16string& section, const std::u16string& key,
            const std::u16string& value) {
  if (ini.empty()) return false;
  return WritePrivateProfileStringW(W(section), W(key), W(value), W(ini)) != FALSE;
}

bool IniDeleteKey(const std::u16string& ini, const std::u16string& section,
                  const std::u16string& key) {
  if (ini.empty()) return false;
  // An absent key is success without any write, so the file is left untouched.
  if (!IniHasKey(ini, section, key)) return true;
  return WritePrivateProfileStringW(W(section), W(key), nullptr, W(ini)) != FALSE;
}

std::vector<std::u16string> IniSectionNames(const std::u16string& ini) {
  std::vector<std::u16string> names;
  if (ini.empty() || !mfs::FileExists(ini)) return names;
  // The reader cuts silently at the buffer's end: grow it until the list fits.
  std::vector<wchar_t> buf(4096);
  DWORD n = 0;
  for (;;) {
    n = GetPrivateProfileSectionNamesW(buf.data(), DWORD(buf.size()), W(ini));
    // A cut list comes back as size − 2 characters: with 4096, n = 4094 fails the test and the
    // buffer grows to 16384. The growth stops at 16 M characters.
    if (n + 2 < buf.size() || buf.size() >= (1u << 24)) break;
    buf.resize(buf.size() * 4);
  }
  // Names stand one after another, each ended by a null, with an empty name closing the list.
  for (DWORD i = 0; i < n && buf[i];) {
    std::u16string name(reinterpret_cast<const char16_t*>(&buf[i]));
    i += DWORD(name.size()) + 1;
    // After "Home", a later "HOME" is dropped.
    const bool twin = std::any_of(names.begin(), names.end(),
                                  [&](const std::u16string& n) { return SameConnName(n, name); });
    if (!twin) names.push_back(std::move(name));
  }
  return names;
}

bool IniHasSection(const std::u16string& ini, const std::u16string& section) {
  const std::vector<std::u16string> names = IniSectionNames(ini);
  return std::any_of(names.begin(), names.end(),
                     [&](const std::u16string& n) { return SameConnName(n, section); });
}

void ShowIniWriteFailed(const std::u16string& ini) {
  std::u16string text = IsPolish()
      ? u"Nie mo\u017cna zapisa\u0107 ustawie\u0144 po\u0142\u0105czenia w pliku " + ini + u"!"
      : u"Cannot write the connection settings to " + ini + u"!";
  ShowError(text.c_str());
}

std::u16string PasswordDigest(const std::u16string& password) {
  return mfs::MD5String(mfs::TrimBlanks(password), true);
}

}  // namespace dolmen
