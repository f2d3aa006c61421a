// MD5 as RFC 1321 defines it.
#include "base/md5.h"

#include <cstring>

#include "base/selftest.h"
#include "platform/platform.h"

namespace mfs {

namespace {

// n must be 1..31, and every call passes a shift from 4 to 23, so x >> 32, which C++ leaves
// undefined, never happens.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// F takes bits of y where x is 1 and bits of z where x is 0; G takes x where z is 1 and y where z
// is 0. Each is written with one operation fewer than the plain select form.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Each step replaces a; the calls below rotate which of a, b, c and d plays that role, so every
// four steps replace each word once.
#define MD5_STEP(f, a, b, c, d, x, t, s) (a) = (b) + Rol((a) + f((b), (c), (d)) + (x) + (t), (s))

// Compresses one 64-byte block into the running state: 16 little-endian words go through four
// rounds of 16 steps, each round with its own function, word order, constants and shifts, and the
// result is then added to the state word by word.
void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070dbu, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62au, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613u, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501u, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8u, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122u, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193u, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438eu, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821u, 22);

  MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562u, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340u, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51u, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aau, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105du, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453u, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681u, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8u, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6u, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6u, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87u, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14edu, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905u, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8u, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9u, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8au, 20);

  MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681u, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05u, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23);

  MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244u, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97u, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47du, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314u, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

std::u16string HexOf(const uint8_t* bytes, size_t n, bool lowerCase) {
  const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  std::u16string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // The high nibble comes first, so byte 0x0F is written as "0" then "F".
    out.push_back(char16_t(digits[bytes[i] >> 4]));
    out.push_back(char16_t(digits[bytes[i] & 0x0F]));
  }
  return out;
}

}  // namespace

void MD5Init(TMD5Context& ctx) {
  ctx.state[0] = 0x67452301u;
  ctx.state[1] = 0xEFCDAB89u;
  ctx.state[2] = 0x98BADCFEu;
  ctx.state[3] = 0x10325476u;
  ctx.countLo = 0;
  ctx.countHi = 0;
  std::memset(ctx.buffer, 0, sizeof ctx.buffer);
  std::memset(ctx.digest, 0, sizeof ctx.digest);
}

void MD5Update(TMD5Context& ctx, const void* data, uint32_t len) {
  if (len == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // These are the bytes left waiting in the buffer by earlier calls, taken from the count before
  // len is added.
  const uint32_t used = ctx.countLo & 63;
  const uint32_t lo = ctx.countLo + len;
  // The 64-bit byte count is kept in two halves, and the low half wrapping below its old value
  // signals the carry.
  if (lo < ctx.countLo) ++ctx.countHi;  // carry into the high half
  ctx.countLo = lo;

  // Example: with 60 bytes waiting and len 10, four bytes fill the buffer, which is compressed,
  // and the other six are left at its start.
  if (used != 0) {
    const uint32_t room = 64 - used;
    if (len < room) {
      std::memcpy(ctx.buffer + used, p, len);
      return;
    }
    std::memcpy(ctx.buffer + used, p, room);
    Transform(ctx.state, ctx.buffer);
    p += room;
    len -= room;
  }
  // Whole blocks are compressed straight from the caller's data, without a copy.
  while (len >= 64) {
    Transform(ctx.state, p);
    p += 64;
    len -= 64;
  }
  if (len != 0) std::memcpy(ctx.buffer, p, len);
}

// An empty string adds nothing and leaves the context as it was.
void MD5UpdateString(TMD5Context& ctx, const std::u16string& s) {
  const std::string utf8 = Utf16ToUtf8(s);
  // Strings longer than 4 GiB do not occur; feed in pieces anyway so nothing is cut.
  size_t off = 0;
  while (off < utf8.size()) {
    // Each piece is at most 1 GiB, so its length fits the uint32_t that MD5Update takes.
    const size_t piece = utf8.size() - off > 0x40000000u ? 0x40000000u : utf8.size() - off;
    MD5Update(ctx, utf8.data() + off, static_cast<uint32_t>(piece));
    off += piece;
  }
}

void MD5Final(TMD5Context& ctx) {
  uint8_t bits[8];
  // The length in bits is taken before padding changes the count; the high word receives the three
  // bits shifted out of countLo.
  StoreLE32(bits, ctx.countLo << 3);
  StoreLE32(bits + 4, (ctx.countHi << 3) | (ctx.countLo >> 29));
  // The padding is one 0x80 byte followed by zeros.
  static const uint8_t kPadding[64] = {0x80};
  const uint32_t used = ctx.countLo & 63;
  // Padding brings the byte count to 56 mod 64, which leaves room for the 8 length bytes. With 55
  // bytes used it adds 1 byte; with 56 used it adds 64, so the 0x80 byte is always written.
  const uint32_t padLen = used < 56 ? 56 - used : 120 - used;
  MD5Update(ctx, kPadding, padLen);
  // These eight bytes complete a block, so the buffer ends empty and the state holds the final
  // value.
  MD5Update(ctx, bits, 8);
  // The digest is the four state words in little-endian order; the context needs MD5Init again
  // before it hashes anything else.
  for (int i = 0; i < 4; ++i) StoreLE32(ctx.digest + 4 * i, ctx.state[i]);
}

std::u16string MD5DigestToHex(const TMD5Context& ctx, bool lowerCase) {
  return HexOf(ctx.digest, sizeof ctx.digest, lowerCase);
}

std::u16string MD5String(const std::u16string& s, bool lowerCase) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5UpdateString(ctx, s);
  MD5Final(ctx);
  return MD5DigestToHex(ctx, lowerCase);
}

bool MD5SelfTest() {
  // The expected answer is in lowercase, which matches the true passed here.
  return MD5String(kDigestSelfTestText, true) == u"9db9f259c5d8f7ac694265ba8b9c9d7d";
}

}  // namespace mfs
