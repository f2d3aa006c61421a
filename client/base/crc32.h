// CRC-32 of IEEE 802.3 (zlib's crc32), checked on every piece read from and sent to a
// chunk server, so it must be fast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mfs {

inline uint32_t CRC32Init() { return 0xFFFFFFFFu; }
uint32_t CRC32Update(uint32_t crc, const void* data, size_t len);  // no inversion
inline uint32_t CRC32Final(uint32_t crc) { return ~crc; }
// Whole CRC of a buffer (Init, Update, Final).
inline uint32_t CRC32(const void* data, size_t len) { return CRC32Final(CRC32Update(CRC32Init(), data, len)); }
// The two ways CRC32Update may take, for tests and benchmarks: the table-driven one that
// runs everywhere, and the carry-less multiply one (falls back to the tables when the CPU
// lacks it; CRC32HasClmul tells).
uint32_t CRC32UpdatePortable(uint32_t crc, const void* data, size_t len);
uint32_t CRC32UpdateClmul(uint32_t crc, const void* data, size_t len);
bool CRC32HasClmul();
std::u16string CRC32ToHex(uint32_t crc, bool lowerCase);
std::u16string CRC32String(const std::u16string& s, bool lowerCase);  // of its UTF-8 bytes
// Known-answer test; run once when the library loads (throws "crc32 test failed").
bool CRC32SelfTest();

}  // namespace mfs
