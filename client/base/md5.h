// MD5 (RFC 1321) for the password digest and the answer to the master's challenge.
#pragma once

#include <cstdint>
#include <string>

namespace mfs {

using TMD5Stamp = uint8_t[16];

struct TMD5Context {
  uint32_t state[4];
  uint32_t countLo, countHi;  // bytes added so far
  uint8_t buffer[64];
  uint8_t digest[16];         // valid after MD5Final
};

void MD5Init(TMD5Context& ctx);
void MD5Update(TMD5Context& ctx, const void* data, uint32_t len);
void MD5UpdateString(TMD5Context& ctx, const std::u16string& s);  // its UTF-8 bytes
void MD5Final(TMD5Context& ctx);
std::u16string MD5DigestToHex(const TMD5Context& ctx, bool lowerCase);
std::u16string MD5String(const std::u16string& s, bool lowerCase);
// Known-answer test; run once when the library loads (throws "md5 test failed").
bool MD5SelfTest();

}  // namespace mfs
