// The connection store: sections of moosefs.ini read and written with the private-profile
// rules (names compared without regard to case). Every write reports whether it reached
// the file, and a failed one is shown to the user: a lost setting must not go unnoticed.
#pragma once

#include <string>
#include <vector>

namespace dolmen {

// The value of key in section, or def when the file, section or key is missing.
std::u16string IniGet(const std::u16string& ini, const std::u16string& section,
                      const std::u16string& key, const std::u16string& def);
// True when the key is present in the section (with any value, the empty one included).
bool IniHasKey(const std::u16string& ini, const std::u16string& section,
               const std::u16string& key);
// Writes (creating the file and the section when missing) or deletes one key.
bool IniPut(const std::u16string& ini, const std::u16string& section, const std::u16string& key,
            const std::u16string& value);
bool IniDeleteKey(const std::u16string& ini, const std::u16string& section,
                  const std::u16string& key);
// Section names in the order in which they stand in the file, a name that differs from an
// earlier one only in case left out (the profile functions read the earlier one under
// either spelling); none for a missing file.
std::vector<std::u16string> IniSectionNames(const std::u16string& ini);
bool IniHasSection(const std::u16string& ini, const std::u16string& section);

// The error box for a write of moosefs.ini that failed.
void ShowIniWriteFailed(const std::u16string& ini);

// MD5 of a password with blanks and control characters trimmed at both ends, as 32
// lower-case hexadecimal digits: the form "md5p" holds.
std::u16string PasswordDigest(const std::u16string& password);

}  // namespace dolmen
