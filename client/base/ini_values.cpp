/*
 * Parses the values read from the ini file: hexadecimal digits, blank trimming, signed decimal or
 * hexadecimal numbers, ports built on those numbers, and the conversion between permission bits
 * and their decimal-written octal form.
 */
#include "base/ini_values.h"

namespace mfs {

bool IsHexDigit(char16_t c, uint32_t& v) {
  if (c >= u'0' && c <= u'9') { v = uint32_t(c - u'0'); return true; }
  if (c >= u'a' && c <= u'f') { v = uint32_t(c - u'a' + 10); return true; }
  if (c >= u'A' && c <= u'F') { v = uint32_t(c - u'A' + 10); return true; }
  return false;
}

std::u16string TrimBlanks(const std::u16string& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= 32) ++b;
  while (e > b && s[e - 1] <= 32) --e;
  return s.substr(b, e - b);
}

bool ParseIniNumber(const std::u16string& text, int64_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    neg = text[i] == u'-';
    ++i;
  }
  uint32_t base = 10;
  if (i < text.size() && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    uint32_t d;
    if (!IsHexDigit(text[i], d) || d >= base) return false;
    // The check comes before the multiply, so the largest magnitude accepted is INT64_MAX and
    // "-9223372036854775808" is refused.
    if (v > (uint64_t(INT64_MAX) - d) / base) return false;
    v = v * base + d;
  }
  out = neg ? -int64_t(v) : int64_t(v);
  return true;
}

bool ParsePort(const std::u16string& text, uint16_t& port) {
  int64_t v = 0;
  if (!ParseIniNumber(text, v) || v < 1 || v > 65535) return false;
  port = uint16_t(v);
  return true;
}

namespace {

// The digits of v in base `from`, read as a number in base `to`.
uint32_t Rebase(uint32_t v, uint32_t from, uint32_t to) {
  // w is the place value in base to: 644 gives 4*1 + 4*8 + 6*64 = 420, which is octal 0644.
  uint32_t r = 0, w = 1;
  while (v > 0) {
    r += w * (v % from);
    w *= to;
    v /= from;
  }
  return r;
}

}  // namespace

uint32_t DecimalOctalToBits(uint32_t v) { return Rebase(v, 10, 8); }

uint32_t BitsToDecimalOctal(uint32_t bits) { return Rebase(bits, 8, 10); }

}  // namespace mfs
