// Known-answer tests of the digests, run when the library is loaded.
#pragma once

namespace mfs {

// A fixed text of 27 characters with one outside ASCII (28 bytes of UTF-8).
extern const char16_t kDigestSelfTestText[];

// Runs MD5SelfTest, then CRC32SelfTest; throws std::runtime_error("md5 test failed") or
// ("crc32 test failed") on a mismatch, so a broken build refuses to load.
void MfsLibrarySelfTest();
// The same with the two checks given, so the failure path can be exercised.
void MfsLibrarySelfTestWith(bool (*md5Test)(), bool (*crc32Test)());

}  // namespace mfs
