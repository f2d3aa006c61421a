// The language of every user-facing text: Polish when the file manager's INI names its Polish
// language file, or (when the registry names no INI) when the user's default language is
// Polish; English otherwise. Read afresh for each text, never cached.
#pragma once

#include <cstdint>
#include <string>

namespace dolmen {

constexpr uint16_t kLangPolish = 1045;
constexpr size_t kTcIniChars = 2048;  // buffer of the host INI path, in UTF-16 units

// Path of the file manager's main INI (HKCU "Software\Ghisler\Total Commander", value
// "IniFileName" of type REG_SZ, environment variables expanded); empty when there is none.
std::u16string GetTcIniFileName();

// 1045 for Polish; otherwise another language id (0 when the host INI names another file).
uint16_t GetLanguageId();
inline bool IsPolish() { return GetLanguageId() == kLangPolish; }

// Tests replace the user's default language (nullptr restores GetUserDefaultLangID).
using UserLangSource = uint16_t (*)();
void SetUserLangSource(UserLangSource source);

}  // namespace dolmen
