/*
 * Checks that UTF-8 bytes or UTF-16 units are well formed, each over an explicit length with no
 * terminator needed.
 */
#include "base/unicode_names.h"

#include <cstdint>

namespace mfs {

bool IsWellFormedUtf8(const char* s, size_t n) {
  const auto* p = reinterpret_cast<const uint8_t*>(s);
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t c;
    // Lead bytes C2..DF start two-byte forms, E0..EF three-byte forms and F0..F4 four-byte forms.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      c = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      c = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      c = b & 0x07u;
    } else {
      return false;  // a continuation byte, C0/C1 (always overlong) or F5..FF
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3Fu);
    }
    // This refuses overlong forms and encoded surrogates (ED A0 80 decodes to 0xD800), as well as
    // any value above 0x10FFFF.
    if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

bool IsWellFormedUtf16(const char16_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = s[i];
    if (c < 0xD800 || c > 0xDFFF) continue;
    // A high surrogate needs a low one right after it, and a low surrogate reached here stands
    // alone.
    if (c > 0xDBFF || i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
    ++i;
  }
  return true;
}

}  // namespace mfs
