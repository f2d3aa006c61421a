// Which names may cross between the host's UTF-16 and the master's UTF-8 bytes: only those
// with an exact form on the other side.
#include <gtest/gtest.h>

#include <string>

#include "base/unicode_names.h"

namespace mfs {
namespace {

TEST(UnicodeNames, Utf8) {
  const struct {
    std::string bytes;
    bool ok;
  } cases[] = {
      {"", true},
      {"plain.txt", true},
      {"za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", true},  // zażółć
      {"\xEF\xBF\xBD", true},                        // U+FFFD itself is a name like any
      {"\xF0\x9F\x98\x80", true},                    // U+1F600
      {"\xF4\x8F\xBF\xBF", true},                    // U+10FFFF
      {"bad\xFF.txt", false},
      {"\x80", false},                                // a continuation byte alone
      {"\xC5", false},                                // cut short
      {"\xE2\x82", false},
      {"\xC5\x41", false},                            // a continuation byte missing
      {"\xC0\xAF", false},                            // overlong '/'
      {"\xC1\xBF", false},
      {"\xE0\x80\xAF", false},
      {"\xF0\x80\x80\xAF", false},
      {"\xED\xA0\x80", false},                        // an encoded surrogate (U+D800)
      {"\xED\xBF\xBF", false},
      {"\xF4\x90\x80\x80", false},                    // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsWellFormedUtf8(c.bytes.data(), c.bytes.size()), c.ok) << testing::PrintToString(c.bytes);
  }
}

TEST(UnicodeNames, Utf16) {
  const char16_t hi = 0xD83D, lo = 0xDE00;
  const struct {
    std::u16string units;
    bool ok;
  } cases[] = {
      {u"", true},
      {u"plain", true},
      {std::u16string{hi, lo}, true},
      {u"a" + std::u16string{hi, lo} + u"b", true},
      {std::u16string{hi}, false},
      {std::u16string{lo}, false},
      {u"a" + std::u16string{hi} + u"b", false},
      {u"a" + std::u16string{lo} + u"b", false},
      {std::u16string{lo, hi}, false},
      {std::u16string{hi, hi, lo}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsWellFormedUtf16(c.units.data(), c.units.size()), c.ok) << c.units.size();
  }
}

}  // namespace
}  // namespace mfs
