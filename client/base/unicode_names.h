// Names are UTF-16 on the host's side and UTF-8 bytes on the master's. A name may cross only
// when its form on the other side is exact: the platform's conversions put U+FFFD for what
// they cannot map, and that names another entry than the one meant.
#pragma once

#include <cstddef>

namespace mfs {

// No stray or missing continuation byte, no overlong form, no surrogate, nothing above
// U+10FFFF.
bool IsWellFormedUtf8(const char* s, size_t n);
// Every surrogate in a pair, high then low.
bool IsWellFormedUtf16(const char16_t* s, size_t n);

}  // namespace mfs
