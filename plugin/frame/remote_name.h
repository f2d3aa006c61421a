// Splitting a host path (backslash, connection name, backslash, path) into the connection
// name and the path inside the connection (slash-separated, no leading slash).
#pragma once

#include <cstddef>
#include <string>

namespace dolmen {

constexpr size_t kConnNameChars = 261;  // connection-name buffers: 260 units and a terminator
constexpr size_t kPathChars = 2048;     // path buffers: 2047 units and a terminator

// False for nullptr, a name without the leading backslash, or a connection name or path
// that does not fit its buffer (never cut: a cut path names another object). The outputs
// are written only on success.
bool SplitRemoteName(const char16_t* remoteName, std::u16string& connName,
                     std::u16string& path);
// The same into the callers' fixed buffers, terminated; untouched on failure.
bool SplitRemoteName(const char16_t* remoteName, char16_t (&connName)[kConnNameChars],
                     char16_t (&path)[kPathChars]);
// Host strings arrive as wchar_t (16-bit on Windows).
inline const char16_t* AsU16(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }
inline char16_t* AsU16(wchar_t* s) { return reinterpret_cast<char16_t*>(s); }

}  // namespace dolmen
