// Splitting a host path (backslash, connection name, backslash, path) into the connection
// name and the path inside the connection (slash-separated, no leading slash).
#pragma once

#include <cstddef>
#include <string>

namespace dolmen {

constexpr size_t kConnNameChars = 261;  // connection-name buffers: 260 units and a terminator
constexpr size_t kPathChars = 2048;     // path buffers: 2047 units and a terminator

enum class NameSplit {
  kOk,
  // nullptr, no leading backslash, or a part that does not fit its buffer (never cut: a cut
  // path names another object)
  kNotOurs,
  // the path holds an unpaired surrogate: it has no UTF-8 form, and the one the conversion
  // makes (U+FFFD in its place) names another entry
  kRefused,
};

// The outputs are written only for kOk.
NameSplit SplitHostName(const char16_t* remoteName, std::u16string& connName,
                        std::u16string& path);
// Every export takes the host names it acts on through here, before any part of them becomes
// UTF-8: a refused name gets the box of a request refused before it is sent.
NameSplit SplitHostNameOrBox(const char16_t* remoteName, std::u16string& connName,
                             std::u16string& path);

// The same into the callers' fixed buffers, terminated; untouched unless kOk.
NameSplit SplitHostNameOrBox(const char16_t* remoteName, char16_t (&connName)[kConnNameChars],
                             char16_t (&path)[kPathChars]);
// True for kOk alone, without a box.
bool SplitRemoteName(const char16_t* remoteName, std::u16string& connName,
                     std::u16string& path);

// A path normalised as the exports send it: "." and ".." collapsed where they can be (what
// cannot goes to the master as it is), doubled and trailing slashes removed.
std::u16string NormalisedPath(const std::u16string& path);
// Host strings arrive as wchar_t (16-bit on Windows).
inline const char16_t* AsU16(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }
inline char16_t* AsU16(wchar_t* s) { return reinterpret_cast<char16_t*>(s); }

}  // namespace dolmen
