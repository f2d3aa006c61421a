/*
 * Runs the MD5 and then the CRC32 known-answer checks, turning the first failure into an
 * exception; the fixed input text includes one non-ASCII character.
 */
#include "base/selftest.h"

#include <stdexcept>

#include "base/crc32.h"
#include "base/md5.h"

namespace mfs {

const char16_t kDigestSelfTestText[] = u"MooseFS client self-test: \u0142";

void MfsLibrarySelfTestWith(bool (*md5Test)(), bool (*crc32Test)()) {
  if (!md5Test()) throw std::runtime_error("md5 test failed");
  if (!crc32Test()) throw std::runtime_error("crc32 test failed");
}

void MfsLibrarySelfTest() { MfsLibrarySelfTestWith(MD5SelfTest, CRC32SelfTest); }

}  // namespace mfs
