// MD5 against RFC 1321's suite and chunked feeding; CRC-32 against a bitwise reference on
// many sizes and alignments, through every way the library may take; the load-time checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/md5.h"
#include "base/selftest.h"
#include "platform/platform.h"

namespace mfs {
namespace {

// Hashes the whole range with a single MD5Update, so it is the one-shot baseline that the chunked
// and UTF-8 checks compare against. The length is cast to uint32_t, so it must stay under 4 GiB.
// The `true` argument gives lowercase hex, as the suite below shows by comparing it with lowercase
// digests.
std::u16string Md5Of(const void* data, size_t len) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, data, uint32_t(len));
  MD5Final(ctx);
  return MD5DigestToHex(ctx, true);
}

TEST(MD5, Rfc1321Suite) {
  const struct {
    const char16_t* text;
    const char16_t* digest;
  } suite[] = {
      {u"", u"d41d8cd98f00b204e9800998ecf8427e"},
      {u"a", u"0cc175b9c0f1b6a831c399e269772661"},
      {u"abc", u"900150983cd24fb0d6963f7d28e17f72"},
      {u"message digest", u"f96b697d7cb7938d525a2f31aaf161d0"},
      {u"abcdefghijklmnopqrstuvwxyz", u"c3fcd3d76192e4007dfb496cca67e13b"},
      {u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", u"d174ab98d277d9f5a5611c2c9f419d9f"},
      {u"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       u"57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Each text is checked twice: once against the lowercase digest, and once with `false` against
  // an uppercase copy of the same digest.
  for (const auto& v : suite) {
    EXPECT_EQ(MD5String(v.text, true), v.digest);
    // Only a to f are raised and digits stay as they are, so "d41d8c..." becomes "D41D8C...".
    std::u16string upper(v.digest);
    for (auto& ch : upper)
      if (ch >= u'a' && ch <= u'f') ch = char16_t(ch - u'a' + u'A');
    EXPECT_EQ(MD5String(v.text, false), upper);
  }
}

// Every non-ASCII character here takes two UTF-8 bytes. The expected digest therefore holds only
// if MD5String hashes the UTF-8 form, not the UTF-16 units.
TEST(MD5, StringsOutsideAsciiUseAllUtf8Bytes) {
  const std::u16string text = u"Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144";
  EXPECT_EQ(MD5String(text, true), u"25af8716284fc8efbab13dbb3b517085");
  const std::string utf8 = Utf16ToUtf8(text);
  EXPECT_EQ(Md5Of(utf8.data(), utf8.size()), MD5String(text, true));
  TMD5Context ctx;
  MD5Init(ctx);
  // Splitting after five UTF-16 units falls between whole characters. The digest must come out the
  // same as one update with the whole text, so MD5UpdateString carries no per-call state into the
  // result.
  MD5UpdateString(ctx, text.substr(0, 5));
  MD5UpdateString(ctx, text.substr(5));
  MD5Final(ctx);
  EXPECT_EQ(MD5DigestToHex(ctx, true), MD5String(text, true));
}

TEST(MD5, ChunkedFeedingGivesTheSameDigest) {
  // A fixed seed gives the same 300 bytes on every run, so a failing split can be reproduced.
  std::vector<uint8_t> data(300);
  std::mt19937 rng(1321);
  for (auto& b : data) b = uint8_t(rng());

  // The rows sum to 100, 64, 64, 64, 129 and 300 bytes. 55 and 56 matter because MD5 padding needs
  // a 0x80 byte plus 8 length bytes: 55 bytes of data still pad into one block, while 56 force a
  // second block.
  const std::vector<std::vector<uint32_t>> splits = {
      {1, 63, 36},      // 100 bytes
      {64},             // one block at once
      {},               // filled below with 64 single bytes
      {55, 1, 8},       // padding boundary
      {56, 8, 64, 1},
      {63, 2, 63, 2, 170},
  };
  for (size_t si = 0; si < splits.size(); ++si) {
    std::vector<uint32_t> pieces = splits[si];
    // Row 2 is empty in the table and is replaced here by 64 one-byte pieces.
    if (si == 2) pieces.assign(64, 1);
    uint32_t total = 0;
    TMD5Context ctx;
    MD5Init(ctx);
    for (uint32_t n : pieces) {
      // `total` is both the running offset and, after the loop, the length of the prefix that the
      // one-shot digest must match.
      MD5Update(ctx, data.data() + total, n);
      total += n;
    }
    MD5Final(ctx);
    EXPECT_EQ(MD5DigestToHex(ctx, true), Md5Of(data.data(), total)) << "split " << si;
  }
  // Every split point of every length up to 200: block-buffer handling at all offsets.
  for (uint32_t len = 0; len <= 200; ++len) {
    // The reference digest is computed once per length, then compared with every cut of that
    // length.
    const std::u16string whole = Md5Of(data.data(), len);
    // Cuts step by 7, so for len 20 they are 0, 7 and 14. A cut of 0 makes the first update empty,
    // and a cut equal to len, as with len 21, makes the second update empty. Both must leave the
    // digest unchanged.
    for (uint32_t cut = 0; cut <= len; cut += 7) {
      TMD5Context ctx;
      MD5Init(ctx);
      MD5Update(ctx, data.data(), cut);
      MD5Update(ctx, data.data() + cut, len - cut);
      MD5Final(ctx);
      // ASSERT stops at the first mismatch. Otherwise a broken block buffer would repeat the
      // failure across nearly 3,000 cut and length pairs.
      ASSERT_EQ(MD5DigestToHex(ctx, true), whole) << len << " cut at " << cut;
    }
  }
}

TEST(MD5, ByteCountCarriesIntoHighHalf) {
  TMD5Context ctx;
  MD5Init(ctx);
  // 0xFFFFFFC0 is 2^32 minus 64. Adding one 64-byte block wraps the low word to 0, which must
  // carry exactly 1 into countHi.
  ctx.countLo = 0xFFFFFFC0u;  // 4 GiB less one block already added
  uint8_t block[64] = {};
  MD5Update(ctx, block, 64);
  EXPECT_EQ(ctx.countLo, 0u);
  EXPECT_EQ(ctx.countHi, 1u);
}

// The definition, one bit at a time.
uint32_t ReferenceCrc(const uint8_t* p, size_t len) {
  // The state starts at all ones, and each byte is folded in from the low bit using the reflected
  // polynomial 0xEDB88320.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < len; ++i) {
    crc ^= p[i];
    // `0u - (crc & 1u)` is 0xFFFFFFFF when the low bit is set and 0 otherwise, so the polynomial
    // is XORed in only for set bits, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  // The final complement means zero bytes give ~0xFFFFFFFF, which is 0. That matches the
  // CRC32(nullptr, 0) check.
  return ~crc;
}

using UpdateFn = uint32_t (*)(uint32_t, const void*, size_t);
// Pairs each update function with a label, so a failed assertion names the path that produced it.
struct Way {
  const char* name;
  UpdateFn fn;
};
const Way kWays[] = {{"dispatch", CRC32Update}, {"portable", CRC32UpdatePortable}, {"clmul", CRC32UpdateClmul}};

TEST(CRC32, KnownValues) {
  // 0xCBF43926 is the standard CRC-32 check value for "123456789". The null pointer with length 0
  // must give 0 without reading anything.
  EXPECT_EQ(CRC32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(CRC32(nullptr, 0), 0u);
  EXPECT_EQ(CRC32String(u"", true), u"00000000");
  EXPECT_EQ(CRC32String(u"123456789", false), u"CBF43926");
  EXPECT_EQ(CRC32String(u"Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144", true), u"050571eb");
  // The hex form always has eight digits, zero-padded on the left, and the flag picks lowercase or
  // uppercase.
  EXPECT_EQ(CRC32ToHex(0xABCu, true), u"00000abc");
  EXPECT_EQ(CRC32ToHex(0xABCu, false), u"00000ABC");
  EXPECT_EQ(CRC32ToHex(0xFFFFFFFFu, true), u"ffffffff");
}

TEST(CRC32, EqualsReferenceOnManySizesAndAlignments) {
  // The output records whether dispatch could pick the carry-less multiply path on this machine,
  // since that decides what "dispatch" exercised.
  std::printf("carry-less multiply %s\n", CRC32HasClmul() ? "in use" : "not available");
  std::mt19937 rng(802);
  // The largest size, 65537 + 100, plus the largest alignment offset, 15, still fits inside this
  // buffer.
  std::vector<uint8_t> buf(65537 + 100 + 16);
  for (auto& b : buf) b = uint8_t(rng());
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 300; ++n) sizes.push_back(n);
  // These sizes sit just below, at and just above the 512, 4096 and 65536 boundaries.
  for (size_t n : {511, 512, 513, 1000, 4095, 4096, 4097, 65535, 65536, 65537, 65537 + 100}) sizes.push_back(n);
  for (size_t n : sizes) {
    for (size_t align = 0; align < 16; ++align) {
      // Sizes above 4097 are tried only at alignments 0, 5, 10 and 15.
      if (n > 4097 && align % 5 != 0) continue;  // big sizes at a few alignments are enough
      const uint8_t* p = buf.data() + align;
      // Each way starts from CRC32Init and is finished by CRC32Final. Matching the reference
      // therefore also pins the all-ones preset and the final complement.
      const uint32_t want = ReferenceCrc(p, n);
      for (const Way& w : kWays)
        ASSERT_EQ(CRC32Final(w.fn(CRC32Init(), p, n)), want) << w.name << " size " << n << " align " << align;
    }
  }
}

TEST(CRC32, UpdatesCompose) {
  std::mt19937 rng(30);
  std::vector<uint8_t> buf(70000);
  for (auto& b : buf) b = uint8_t(rng());
  // 10 then 20 bytes equal 30 at once.
  EXPECT_EQ(CRC32Final(CRC32Update(CRC32Update(CRC32Init(), buf.data(), 10), buf.data() + 10, 20)),
            CRC32(buf.data(), 30));
  const uint32_t whole = ReferenceCrc(buf.data(), buf.size());
  for (const Way& w : kWays) {
    for (int round = 0; round < 20; ++round) {
      uint32_t crc = CRC32Init();
      size_t off = 0;
      while (off < buf.size()) {
        // Piece lengths are drawn from 0 to 8999 and clamped to what is left, so zero-length
        // updates occur too. The generator keeps running across rounds and ways, so each round
        // splits the buffer differently.
        const size_t n = std::min(buf.size() - off, size_t(rng() % 9000));
        crc = w.fn(crc, buf.data() + off, n);
        off += n;
      }
      ASSERT_EQ(CRC32Final(crc), whole) << w.name << " round " << round;
    }
  }
}

TEST(SelfTests, PassAtLoad) {
  EXPECT_TRUE(MD5SelfTest());
  EXPECT_TRUE(CRC32SelfTest());
  EXPECT_NO_THROW(MfsLibrarySelfTest());
  // 27 UTF-16 units becoming 28 UTF-8 bytes means exactly one character takes two bytes and the
  // rest take one. The digest and CRC below are pinned to those bytes.
  const std::string utf8 = Utf16ToUtf8(kDigestSelfTestText);
  EXPECT_EQ(std::u16string(kDigestSelfTestText).size(), 27u);
  EXPECT_EQ(utf8.size(), 28u);
  EXPECT_EQ(Md5Of(utf8.data(), utf8.size()), u"9db9f259c5d8f7ac694265ba8b9c9d7d");
  EXPECT_EQ(CRC32(utf8.data(), utf8.size()), 0xb7d9a8e4u);
}

// These two functions return fixed results. They are passed to MfsLibrarySelfTestWith to choose
// which check reports failure.
bool Pass() { return true; }
bool Fail() { return false; }

TEST(SelfTests, FailureStopsTheLoadWithItsText) {
  const struct {
    bool (*md5)();
    bool (*crc)();
    // A null message means the case expects the call to return normally.
    const char* message;  // nullptr: no exception
  } cases[] = {
      {Pass, Pass, nullptr},
      {Fail, Pass, "md5 test failed"},
      {Pass, Fail, "crc32 test failed"},
      {Fail, Fail, "md5 test failed"},  // MD5 runs first
  };
  for (const auto& c : cases) {
    // If the call returns, the case must expect no message. If it throws, the case must expect
    // one, and the text must match. Either mismatch fails the test. An exception not derived from
    // std::runtime_error would escape the loop and fail the test.
    try {
      MfsLibrarySelfTestWith(c.md5, c.crc);
      EXPECT_EQ(c.message, nullptr);
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.message, nullptr);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace mfs
