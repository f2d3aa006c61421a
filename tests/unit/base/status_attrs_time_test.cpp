// Status texts, the attribute block decoder and the Unix time <-> FILETIME conversion.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/mfs_const.h"
#include "base/wire.h"

namespace mfs {
namespace {

TEST(StatusTexts, EveryCodeHasItsExactText) {
  // Indexed by status code, from 0 up to kMfsStatusMax. The last entry is the generic text for an
  // unknown MFS error.
  static const char16_t* const kExpected[] = {
      u"OK", u"Operation not permitted", u"Not a directory", u"No such file or directory",
      u"Permission denied", u"File exists", u"Invalid argument", u"Directory not empty", u"Chunk lost",
      u"Out of memory", u"Index too big", u"Chunk locked", u"No chunk servers", u"No such chunk",
      u"Chunk is busy", u"Incorrect register BLOB", u"None of chunk servers performed requested operation",
      u"File not opened", u"Write not started", u"Wrong chunk version", u"Chunk already exists",
      u"No space left", u"IO error", u"Incorrect block number", u"Incorrect size", u"Incorrect offset",
      u"Can''t connect", u"Incorrect chunk id", u"Disconnected", u"CRC error", u"Operation delayed",
      u"Can''t create path", u"Data mismatch", u"Read-only file system", u"Quota exceeded",
      u"Bad session id", u"Password is needed", u"Incorrect password", u"Attribute not found",
      u"Operation not supported", u"Result too large", u"Entity not found", u"Entity is active",
      u"Unknown MFS error"};
  // Ties the table length to kMfsStatusMax, so adding a code without adding its text stops the
  // build.
  static_assert(sizeof kExpected / sizeof kExpected[0] == kMfsStatusMax + 1, "44 texts");
  for (int code = 0; code <= kMfsStatusMax; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(std::u16string(MfsErrorTexts[code]), kExpected[code]);
    // Both sides are pointers, so this checks that MfsStatusText returns the table's own entry,
    // not a copy.
    EXPECT_EQ(MfsStatusText(code), MfsErrorTexts[code]);
  }
  // Both apostrophes are part of the text.
  EXPECT_EQ(std::u16string(MfsStatusText(MFS_ERROR_CANTCONNECT)).size(), 14u);
  EXPECT_EQ(MfsStatusText(MFS_ERROR_IO), std::u16string(u"IO error"));
  EXPECT_EQ(MfsStatusText(MFS_ERROR_DISCONNECTED), std::u16string(u"Disconnected"));
}

TEST(StatusTexts, CodesOutsideTheTableHaveNone) {
  // Code 44, the first past the table, large codes and negative codes give a null pointer, not the
  // generic last entry.
  for (int code : {44, 200, 255, 256, -1}) EXPECT_EQ(MfsStatusText(code), nullptr) << code;
}

TEST(StatusTexts, SugidClearModeNames) {
  const char16_t* const expected[] = {u"never", u"always", u"osx", u"bsd", u"ext", u"xfs"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(std::u16string(SugidClearModeNames[i]), expected[i]);
}

// The fields in the order Encode writes them. This is the layout DecodeAttrs is expected to read.
struct AttrBlock {
  uint8_t type;
  uint16_t mode;
  uint32_t uid, gid, atime, mtime, ctime, nlink;
  uint64_t length;
};

// The fields add up to 1 + 2 + 6×4 + 8 = 35 bytes. Requiring ok() and zero bytes left ties
// kAttrBlockSize to exactly this layout, so a change on either side shows here.
std::array<uint8_t, kAttrBlockSize> Encode(const AttrBlock& b) {
  std::array<uint8_t, kAttrBlockSize> out{};
  WireWriter w(out.data(), out.size());
  w.u8(b.type).u16(b.mode).u32(b.uid).u32(b.gid).u32(b.atime).u32(b.mtime).u32(b.ctime).u32(b.nlink).u64(b.length);
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.left(), 0u);
  return out;
}

TEST(DecodeAttrs, FieldsAtTheirOffsetsAndTypeRules) {
  struct Case {
    AttrBlock in;
    int32_t atime, mtime, ctime;
    uint64_t length;
  };
  // Expected times are the raw 32-bit fields read as signed: 0x80000000 gives INT32_MIN and
  // 0xFFFFFFFF gives -1. Lengths are zeroed for types 'q' and 's' and passed through for every
  // other type, even all ones.
  const Case cases[] = {
      // An ordinary file; the master's flag bits stay in the mode.
      {{'f', 0xC1A4, 1000, 1001, 1700000000, 1700000001, 1700000002, 1, 0x0123456789ABCDEFull},
       1700000000, 1700000001, 1700000002, 0x0123456789ABCDEFull},
      // Times of 2^31 and more arrive as negative numbers, bit for bit.
      {{'d', 0x41ED, 0, 0, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 7, 4096},
       INT32_MIN, -1, INT32_MAX, 4096},
      // FIFOs and sockets have no length; devices keep what was sent.
      {{'q', 0x11A4, 5, 6, 1, 2, 3, 1, 12345}, 1, 2, 3, 0},
      {{'s', 0xC1FF, 5, 6, 1, 2, 3, 1, 0xFFFFFFFFFFFFFFFFull}, 1, 2, 3, 0},
      {{'b', 0x61B0, 5, 6, 1, 2, 3, 1, 12345}, 1, 2, 3, 12345},
      {{'c', 0x21B0, 5, 6, 1, 2, 3, 1, 0xFFFFFFFFFFFFFFFFull}, 1, 2, 3, 0xFFFFFFFFFFFFFFFFull},
      {{'l', 0xA1FF, 0xFFFFFFFFu, 0xFFFFFFFEu, 1, 2, 3, 0xFFFFFFFFu, 8}, 1, 2, 3, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(char(c.in.type));
    const auto block = Encode(c.in);
    TUnixAttrs a;
    // Whatever the record held before must not survive.
    a.attr_rdev = 0xA5A5A5A5u;
    a.attr_length = 0xA5A5A5A5A5A5A5A5ull;
    DecodeAttrs(block.data(), a);
    EXPECT_EQ(a.attr_type, c.in.type);
    EXPECT_EQ(a.attr_mode, c.in.mode);
    EXPECT_EQ(a.attr_uid, c.in.uid);
    EXPECT_EQ(a.attr_gid, c.in.gid);
    EXPECT_EQ(a.attr_atime, c.atime);
    EXPECT_EQ(a.attr_mtime, c.mtime);
    EXPECT_EQ(a.attr_ctime, c.ctime);
    EXPECT_EQ(a.attr_nlink, c.in.nlink);
    EXPECT_EQ(a.attr_rdev, 0u);
    EXPECT_EQ(a.attr_length, c.length);
  }
}

// Joins the two 32-bit halves into one count of 100-ns ticks. One second is 10,000,000 ticks, as
// the 0 and -1 rows below differ by exactly that.
uint64_t Ticks(const TFileTime& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

TFileTime FromTicks(uint64_t ticks) {
  TFileTime ft;
  ft.dwLowDateTime = uint32_t(ticks);
  ft.dwHighDateTime = uint32_t(ticks >> 32);
  return ft;
}

// Unix time 0 is 11644473600 s × 10^7 = 116444736000000000 ticks. Negative times count back from
// there, down to tick 0 at -11644473600.
TEST(UnixTime, ToFileTime) {
  const struct {
    int64_t t;
    uint64_t ticks;
  } cases[] = {
      {0, 116444736000000000ull},
      {-1, 116444735990000000ull},
      {1700000000, 133444736000000000ull},
      {INT32_MAX, 137919572470000000ull},
      {INT32_MIN, 94969899520000000ull},
      {-11644473600LL, 0},  // the FILETIME epoch itself
  };
  for (const auto& c : cases) {
    const TFileTime ft = UnixTimeToFileTime(c.t);
    EXPECT_EQ(Ticks(ft), c.ticks) << c.t;
    EXPECT_EQ(ft.dwLowDateTime, uint32_t(c.ticks)) << c.t;
    EXPECT_EQ(ft.dwHighDateTime, uint32_t(c.ticks >> 32)) << c.t;
  }
  // Out of range input wraps quietly instead of overflowing (UBSan would flag that).
  (void)UnixTimeToFileTime(INT64_MAX);
  (void)UnixTimeToFileTime(INT64_MIN);
}

// Conversion truncates to whole seconds: 116444736019999999 gives 1. All-ones ticks give
// 1844674407370 s since the FILETIME epoch, minus the offset. Any tick count at or before the Unix
// epoch gives 0, never a negative time.
TEST(UnixTime, FromFileTime) {
  const struct {
    uint64_t ticks;
    int64_t t;
  } cases[] = {
      {133444736009999999ull, 1700000000},  // parts of a second are dropped
      {116444736010000000ull, 1},
      {116444736019999999ull, 1},
      {137919572470000000ull, INT32_MAX},
      {0xFFFFFFFFFFFFFFFFull, 1844674407370LL - 11644473600LL},
      // At or before 1970 there is no Unix time to send: the epoch.
      {116444736000000000ull, 0},
      {116444735990000000ull, 0},
      {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FileTimeToUnixTime(FromTicks(c.ticks)), c.t) << c.ticks;
}

TEST(UnixTime, RoundTripAndDecodedTime) {
  // 4102444800 is above INT32_MAX, so the round trip is checked in 64 bits as well.
  for (int64_t t : {int64_t(1), int64_t(86400), int64_t(1700000000), int64_t(INT32_MAX), int64_t(4102444800)})
    EXPECT_EQ(FileTimeToUnixTime(UnixTimeToFileTime(t)), t);

  // An mtime of FF FF FF FF is -1, one second before 1970.
  const auto block = Encode({'f', 0x81A4, 0, 0, 0, 0xFFFFFFFFu, 0, 1, 0});
  TUnixAttrs a;
  DecodeAttrs(block.data(), a);
  EXPECT_EQ(Ticks(UnixTimeToFileTime(a.attr_mtime)), 116444735990000000ull);
}

}  // namespace
}  // namespace mfs
