// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), as zlib computes it.
//
// Every piece moved to or from a chunk server is checked, so this must never limit a
// transfer: carry-less multiplication folds 64 bytes per turn where the CPU has it (chosen
// at run time, so the Windows builds still run on any x86 CPU), and slicing-by-16 tables
// in three interleaved lanes serve everywhere else; the tails go through the tables.
#include "base/crc32.h"

#include <cstring>

#include "base/selftest.h"
#include "platform/platform.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define MFS_CRC32_CLMUL 1
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#endif

namespace mfs {

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;
constexpr int kSlices = 16;

struct Tables {
  uint32_t t[kSlices][256];
};

constexpr Tables MakeTables() {
  Tables tb{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    tb.t[0][i] = c;
  }
  // t[k][i]: the CRC of byte i followed by k zero bytes.
  for (int k = 1; k < kSlices; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t prev = tb.t[k - 1][i];
      tb.t[k][i] = (prev >> 8) ^ tb.t[0][prev & 0xFF];
    }
  }
  return tb;
}

constexpr Tables kTables = MakeTables();

inline uint32_t LoadLE32(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
#else
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
#endif
}

// One 16-byte step of slicing-by-16.
inline uint32_t Step16(uint32_t crc, const uint8_t* p) {
  const auto& t = kTables.t;
  const uint32_t a = LoadLE32(p) ^ crc;
  const uint32_t b = LoadLE32(p + 4);
  const uint32_t c = LoadLE32(p + 8);
  const uint32_t d = LoadLE32(p + 12);
  return t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
         t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
         t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
         t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
}

uint32_t UpdateSerial(uint32_t crc, const uint8_t* p, size_t len) {
  for (; len >= 16; p += 16, len -= 16) crc = Step16(crc, p);
  while (len-- > 0) crc = (crc >> 8) ^ kTables.t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

// a * b modulo the polynomial, both in the reflected form (x^0 is the top bit).
uint32_t MulModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 0x80000000u; m != 0 && a != 0; m >>= 1) {
    if (a & m) {
      product ^= b;
      a &= ~m;
    }
    b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
  }
  return product;
}

// x^(8n) modulo the polynomial: what n zero bytes do to a CRC state.
uint32_t ZeroBytesOperator(size_t n) {
  uint32_t result = 0x80000000u;  // x^0
  uint32_t square = 0x00800000u;  // x^8, one byte
  for (; n != 0; n >>= 1) {
    if (n & 1) result = MulModP(result, square);
    square = MulModP(square, square);
  }
  return result;
}

// Three independent lanes keep more table lookups in flight than one chain of dependent
// steps; the lanes' states are then joined by moving each over the bytes after it.
uint32_t UpdateSlicing(uint32_t crc, const uint8_t* p, size_t len) {
  constexpr size_t kMinLaned = 3 * 256;
  if (len >= kMinLaned) {
    const size_t lane = (len / 3) & ~size_t(15);
    const uint8_t* pa = p;
    const uint8_t* pb = p + lane;
    const uint8_t* pc = p + 2 * lane;
    uint32_t ca = crc, cb = 0, cc = 0;
    for (size_t i = 0; i < lane; i += 16) {
      ca = Step16(ca, pa + i);
      cb = Step16(cb, pb + i);
      cc = Step16(cc, pc + i);
    }
    const uint32_t shift = ZeroBytesOperator(lane);
    crc = MulModP(MulModP(ca, shift) ^ cb, shift) ^ cc;
    p += 3 * lane;
    len -= 3 * lane;
  }
  return UpdateSerial(crc, p, len);
}

#ifdef MFS_CRC32_CLMUL

bool CpuHasClmul() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool sse2 = (edx & (1u << 26)) != 0;
  const bool pclmul = (ecx & (1u << 1)) != 0;
  return sse2 && pclmul;
}

#if defined(__i386__)
// 32-bit Windows only promises a 4-byte aligned stack; the vector spills need 16.
#define MFS_CLMUL_ATTR __attribute__((target("sse2,pclmul"), force_align_arg_pointer))
#else
#define MFS_CLMUL_ATTR __attribute__((target("sse2,pclmul")))
#endif

// acc moved forward by 128 bits (k holds the two constants) and added to next.
__attribute__((target("sse2,pclmul"), always_inline)) inline __m128i Fold128(__m128i k, __m128i acc,
                                                                             __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Folding with carry-less multiplication: four 128-bit lanes folded forward by 512 bits
// per turn, then into one lane, then to 64 bits, then a Barrett reduction to 32 bits.
// The constants are x^n mod P for the folding distances, bit-reflected, and P with its
// Barrett quotient. len >= 64 and a multiple of 16.
MFS_CLMUL_ATTR uint32_t UpdateClmulBlocks(uint32_t crc, const uint8_t* p, size_t len) {
  alignas(16) static const uint64_t kFold512[2] = {0x0154442bd4ULL, 0x01c6e41596ULL};
  alignas(16) static const uint64_t kFold128[2] = {0x01751997d0ULL, 0x00ccaa009eULL};
  alignas(16) static const uint64_t kFold64[2] = {0x0163cd6124ULL, 0};
  alignas(16) static const uint64_t kBarrett[2] = {0x01db710641ULL, 0x01f7011641ULL};

  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  p += 64;
  len -= 64;

  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold512));
  while (len >= 64) {
    const __m128i l1 = _mm_clmulepi64_si128(x1, k, 0x00);
    const __m128i l2 = _mm_clmulepi64_si128(x2, k, 0x00);
    const __m128i l3 = _mm_clmulepi64_si128(x3, k, 0x00);
    const __m128i l4 = _mm_clmulepi64_si128(x4, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x2 = _mm_clmulepi64_si128(x2, k, 0x11);
    x3 = _mm_clmulepi64_si128(x3, k, 0x11);
    x4 = _mm_clmulepi64_si128(x4, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, l1), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0)));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, l2), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, l3), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, l4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    p += 64;
    len -= 64;
  }

  // Four lanes into one, then the remaining 16-byte blocks.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
  x1 = Fold128(k, x1, x2);
  x1 = Fold128(k, x1, x3);
  x1 = Fold128(k, x1, x4);
  while (len >= 16) {
    x1 = Fold128(k, x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    len -= 16;
  }

  // 128 bits to 64.
  const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask32);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x00), x2);

  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  x2 = _mm_and_si128(x1, mask32);
  x2 = _mm_clmulepi64_si128(x2, k, 0x10);
  x2 = _mm_and_si128(x2, mask32);
  x2 = _mm_clmulepi64_si128(x2, k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

uint32_t UpdateClmul(uint32_t crc, const uint8_t* p, size_t len) {
  if (len >= 64) {
    const size_t blocks = len & ~size_t(15);
    crc = UpdateClmulBlocks(crc, p, blocks);
    p += blocks;
    len -= blocks;
  }
  return UpdateSlicing(crc, p, len);
}

#endif  // MFS_CRC32_CLMUL

using UpdateFn = uint32_t (*)(uint32_t, const uint8_t*, size_t);

UpdateFn ChooseUpdate() {
#ifdef MFS_CRC32_CLMUL
  if (CpuHasClmul()) return UpdateClmul;
#endif
  return UpdateSlicing;
}

}  // namespace

uint32_t CRC32Update(uint32_t crc, const void* data, size_t len) {
  if (len == 0) return crc;
  static const UpdateFn update = ChooseUpdate();  // once per process
  return update(crc, static_cast<const uint8_t*>(data), len);
}

uint32_t CRC32UpdatePortable(uint32_t crc, const void* data, size_t len) {
  if (len == 0) return crc;
  return UpdateSlicing(crc, static_cast<const uint8_t*>(data), len);
}

bool CRC32HasClmul() {
#ifdef MFS_CRC32_CLMUL
  return CpuHasClmul();
#else
  return false;
#endif
}

uint32_t CRC32UpdateClmul(uint32_t crc, const void* data, size_t len) {
#ifdef MFS_CRC32_CLMUL
  if (len != 0 && CpuHasClmul()) return UpdateClmul(crc, static_cast<const uint8_t*>(data), len);
#endif
  return CRC32UpdatePortable(crc, data, len);
}

std::u16string CRC32ToHex(uint32_t crc, bool lowerCase) {
  const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  std::u16string out(8, u'0');
  for (int i = 7; i >= 0; --i) {
    out[size_t(i)] = char16_t(digits[crc & 0x0F]);
    crc >>= 4;
  }
  return out;
}

std::u16string CRC32String(const std::u16string& s, bool lowerCase) {
  const std::string utf8 = Utf16ToUtf8(s);
  return CRC32ToHex(CRC32(utf8.data(), utf8.size()), lowerCase);
}

bool CRC32SelfTest() { return CRC32String(kDigestSelfTestText, true) == u"b7d9a8e4"; }

}  // namespace mfs
