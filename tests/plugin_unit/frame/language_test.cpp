// The language rule: the host INI named in the registry decides when there is one; the
// user's default language only when the registry names none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "frame/language.h"
#include "frame/texts.h"
#include "host_settings.h"

namespace dolmen {
namespace {

using test::HostSettings;
using test::ScratchDir;

// The kind of registry entry a case sets up: none, the key with no value, the INI path as REG_SZ
// or REG_EXPAND_SZ, a REG_DWORD, or a REG_SZ path padded past 2048 units.
enum class Reg { None, KeyOnly, Sz, ExpandSz, Dword, TooLong };

// One row: the registry entry, the content of the INI it names, the user's default language, and
// the id GetLanguageId must return.
struct LangCase {
  const char* what;
  Reg reg;
  const char* iniContent;  // nullptr: the named INI does not exist
  uint16_t userLang;
  uint16_t expected;
};

// Once a REG_SZ names an INI, the user's language no longer counts. Only an INI whose LanguageIni
// is exactly WCMD_POL.LNG gives the Polish id, and every other REG_SZ row, the missing INI
// included, expects 0. An entry of any other type, or one that is too long, is passed over, and
// then the user's language decides.
TEST(GetLanguageId, Table) {
  const char* pol = "[Configuration]\r\nLanguageIni=WCMD_POL.LNG\r\n";
  const LangCase cases[] = {
      {"no key, Polish user", Reg::None, nullptr, 1045, 1045},
      {"no key, English user", Reg::None, nullptr, 1033, 1033},
      {"no key, German user", Reg::None, nullptr, 1031, 1031},
      {"key without value", Reg::KeyOnly, nullptr, 1045, 1045},
      {"REG_SZ, WCMD_POL.LNG, English user", Reg::Sz, pol, 1033, 1045},
      {"REG_SZ, WCMD_POL.LNG, Polish user", Reg::Sz, pol, 1045, 1045},
      {"REG_SZ, lower case", Reg::Sz, "[Configuration]\r\nLanguageIni=wcmd_pol.lng\r\n", 1045, 0},
      {"REG_SZ, with folder", Reg::Sz,
       "[Configuration]\r\nLanguageIni=C:\\TC\\LANGUAGE\\WCMD_POL.LNG\r\n", 1045, 0},
      {"REG_SZ, other language file", Reg::Sz,
       "[Configuration]\r\nLanguageIni=WCMD_DEU.LNG\r\n", 1045, 0},
      {"REG_SZ, no LanguageIni, Polish user", Reg::Sz, "[Configuration]\r\nOther=1\r\n", 1045, 0},
      {"REG_SZ, no such INI, Polish user", Reg::Sz, nullptr, 1045, 0},
      {"REG_EXPAND_SZ is not taken, English user", Reg::ExpandSz, pol, 1033, 1033},
      {"REG_EXPAND_SZ is not taken, Polish user", Reg::ExpandSz, pol, 1045, 1045},
      {"REG_DWORD is not taken", Reg::Dword, nullptr, 1045, 1045},
      {"value longer than 2048 units", Reg::TooLong, pol, 1033, 1033},
  };
  for (const LangCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a fresh registry and scratch folder, so no entry or INI carries over to the
    // next row.
    HostSettings host;
    ASSERT_TRUE(host.Ok());
    ScratchDir dir;
    // Without content the path points at a file that is never written, which is what the
    // no-such-INI row needs.
    std::wstring ini = c.iniContent ? dir.Write(L"wincmd.ini", c.iniContent)
                                    : dir.Path() + L"\\missing.ini";
    switch (c.reg) {
      case Reg::None: break;
      case Reg::KeyOnly: ASSERT_TRUE(host.CreateKeyOnly()); break;
      case Reg::Sz: ASSERT_TRUE(host.SetIniFileName(ini, REG_SZ)); break;
      case Reg::ExpandSz: ASSERT_TRUE(host.SetIniFileName(ini, REG_EXPAND_SZ)); break;
      case Reg::Dword: ASSERT_TRUE(host.SetIniFileNameDword(1)); break;
      case Reg::TooLong:
        // 2100 spaces after the path push the value past 2048 units, and the row expects the
        // English user's 1033, as if no entry were there.
        ASSERT_TRUE(host.SetIniFileName(ini + std::wstring(2100, L' '), REG_SZ));
        break;
    }
    HostSettings::SetUserLanguage(c.userLang);
    EXPECT_EQ(GetLanguageId(), c.expected);
    // The helpers that follow the language must agree with the same answer: the caption with no
    // language given must equal the one asked for explicitly, and the trash folder name switches
    // between its two spellings.
    EXPECT_EQ(IsPolish(), c.expected == kLangPolish);
    EXPECT_EQ(Text(TextId::ErrorCaption), Text(TextId::ErrorCaption, c.expected == kLangPolish));
    EXPECT_EQ(TrashDirName(), c.expected == kLangPolish ? u"kosz" : u"trash");
  }
}

// The registry value holds a %variable%, and GetTcIniFileName must return the path with it
// expanded; the Polish INI found there then outweighs the English user.
TEST(GetTcIniFileName, ExpandsEnvironmentVariables) {
  HostSettings host;
  ASSERT_TRUE(host.Ok());
  ScratchDir dir;
  std::wstring ini = dir.Write(L"wincmd.ini", "[Configuration]\r\nLanguageIni=WCMD_POL.LNG\r\n");
  SetEnvironmentVariableW(L"DOLMEN_TEST_TC_DIR", dir.Path().c_str());
  ASSERT_TRUE(host.SetIniFileName(L"%DOLMEN_TEST_TC_DIR%\\wincmd.ini"));
  HostSettings::SetUserLanguage(1033);
  EXPECT_EQ(GetTcIniFileName(), std::u16string(ini.begin(), ini.end()));
  EXPECT_EQ(GetLanguageId(), kLangPolish);
  // The variable is removed so that later tests do not find it set.
  SetEnvironmentVariableW(L"DOLMEN_TEST_TC_DIR", nullptr);
}

// Nothing is cached: a change of the host's setting applies to the next text.
TEST(GetLanguageId, FollowsAChangeAtOnce) {
  HostSettings host;
  ASSERT_TRUE(host.Ok());
  ScratchDir dir;
  HostSettings::SetUserLanguage(1033);
  // UseHostLanguage switches the host's language setting between Polish and English, and the undel
  // folder name must change with it with no reload in between.
  ASSERT_TRUE(host.UseHostLanguage(dir, true));
  EXPECT_EQ(UndelDirName(), u"przywróć");
  ASSERT_TRUE(host.UseHostLanguage(dir, false));
  EXPECT_EQ(UndelDirName(), u"undel");
}

}  // namespace
}  // namespace dolmen

namespace dolmen {
namespace {

// Without a host INI the platform's own user language decides (no replacement installed).
// ctest also runs this under a Polish locale, naming what it expects in the environment.
TEST(SystemLanguage, UserDefaultDecidesWithoutHostIni) {
  test::HostSettings host;  // an empty registry: no host INI
  ASSERT_TRUE(host.Ok());
  // Clears any replacement user-language source, so GetUserDefaultLangID itself is what
  // GetLanguageId falls back to.
  SetUserLangSource(nullptr);
  EXPECT_EQ(GetLanguageId(), GetUserDefaultLangID());
  // These checks run only when ctest sets the variables; the decimal one expects 1536 bytes as one
  // and a half KiB written with that separator, for example 1,5 KiB for a comma.
  if (const char* lang = std::getenv("DOLMEN_EXPECT_USER_LANG")) {
    EXPECT_EQ(GetLanguageId(), std::atoi(lang));
    EXPECT_EQ(IsPolish(), std::atoi(lang) == kLangPolish);
  }
  if (const char* sep = std::getenv("DOLMEN_EXPECT_DECIMAL")) {
    EXPECT_EQ(UserDecimalSeparator(), char16_t(sep[0]));
    EXPECT_EQ(SizeToText(1536), u"1" + std::u16string(1, char16_t(sep[0])) + u"5 KiB");
  }
}

}  // namespace
}  // namespace dolmen
