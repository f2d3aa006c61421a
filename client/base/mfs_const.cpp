// Status texts, attribute block decoding and the Unix time <-> FILETIME conversion.
#include "base/mfs_const.h"

#include "base/wire.h"

namespace mfs {

// The table is indexed by status code, so entry n is the text of code n, 44 entries in all for
// codes 0 to 43.
const char16_t* const MfsErrorTexts[kMfsStatusMax + 1] = {
    u"OK",                                                   // 0
    u"Operation not permitted",                              // 1
    u"Not a directory",                                      // 2
    u"No such file or directory",                            // 3
    u"Permission denied",                                    // 4
    u"File exists",                                          // 5
    u"Invalid argument",                                     // 6
    u"Directory not empty",                                  // 7
    u"Chunk lost",                                           // 8
    u"Out of memory",                                        // 9
    u"Index too big",                                        // 10
    u"Chunk locked",                                         // 11
    u"No chunk servers",                                     // 12
    u"No such chunk",                                        // 13
    u"Chunk is busy",                                        // 14
    u"Incorrect register BLOB",                              // 15
    u"None of chunk servers performed requested operation",  // 16
    u"File not opened",                                      // 17
    u"Write not started",                                    // 18
    u"Wrong chunk version",                                  // 19
    u"Chunk already exists",                                 // 20
    u"No space left",                                        // 21
    u"IO error",                                             // 22
    u"Incorrect block number",                               // 23
    u"Incorrect size",                                       // 24
    u"Incorrect offset",                                     // 25
    u"Can''t connect",                                       // 26 (two apostrophes, as shown to users)
    u"Incorrect chunk id",                                   // 27
    u"Disconnected",                                         // 28
    u"CRC error",                                            // 29
    u"Operation delayed",                                    // 30
    u"Can''t create path",                                   // 31
    u"Data mismatch",                                        // 32
    u"Read-only file system",                                // 33
    u"Quota exceeded",                                       // 34
    u"Bad session id",                                       // 35
    u"Password is needed",                                   // 36
    u"Incorrect password",                                   // 37
    u"Attribute not found",                                  // 38
    u"Operation not supported",                              // 39
    u"Result too large",                                     // 40
    u"Entity not found",                                     // 41
    u"Entity is active",                                     // 42
    u"Unknown MFS error",                                    // 43
};

// The six names are looked up by index, with 0 for "never" and 5 for "xfs".
const char16_t* const SugidClearModeNames[6] = {u"never", u"always", u"osx", u"bsd", u"ext", u"xfs"};

const char16_t* MfsStatusText(int code) {
  // Negative codes such as MFS_FILE_CHANGED (-2), and codes above 43, have no text and give
  // nullptr, so a caller must check the result before using it.
  if (code < 0 || code > kMfsStatusMax) return nullptr;
  return MfsErrorTexts[code];
}

// The 35 bytes are laid out as type at 0, mode at 1 (2 bytes), uid at 3 and gid at 7, then atime,
// mtime and ctime at 11, 15 and 19, and nlink at 23 (4 bytes each), and finally length at 27 (8
// bytes).
void DecodeAttrs(const uint8_t* block, TUnixAttrs& out) {
  out.attr_type = GetU8(block + 0);
  out.attr_mode = GetU16(block + 1);
  out.attr_uid = GetU32(block + 3);
  out.attr_gid = GetU32(block + 7);
  // Times travel as unsigned 32-bit numbers and are kept bit for bit in signed fields.
  out.attr_atime = static_cast<int32_t>(GetU32(block + 11));
  // For example, a wire value of 0xFFFFFFFF becomes -1, and 0x80000000 becomes INT32_MIN.
  out.attr_mtime = static_cast<int32_t>(GetU32(block + 15));
  out.attr_ctime = static_cast<int32_t>(GetU32(block + 19));
  out.attr_nlink = GetU32(block + 23);
  // rdev has no place in the block, so it is set to zero here rather than left over from an
  // earlier decode into the same record.
  out.attr_rdev = 0;
  const uint64_t length = GetU64(block + 27);
  // FIFOs and sockets have no length, whatever the master put there.
  out.attr_length = (out.attr_type == 'q' || out.attr_type == 's') ? 0 : length;
}

namespace {
// FILETIME counts 100 ns ticks, which is 10^7 per second.
constexpr uint64_t kTicksPerSecond = 10000000ULL;
}

// Example: t = 0 gives 11644473600 * 10^7 ticks, with high half 0x019DB1DE and low half
// 0xD53E8000; each further second adds 10^7 ticks.
TFileTime UnixTimeToFileTime(int64_t t) {
  // Unsigned arithmetic: wraps like the two's-complement result instead of overflowing.
  const uint64_t ticks = (static_cast<uint64_t>(t) + static_cast<uint64_t>(kUnixEpochInFileTimeSeconds)) *
                         kTicksPerSecond;
  TFileTime ft;
  ft.dwLowDateTime = static_cast<uint32_t>(ticks);
  ft.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
  return ft;
}

int64_t FileTimeToUnixTime(const TFileTime& ft) {
  // The two halves are joined back into one 64-bit tick count, with the high half on top.
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // Integer division drops the sub-second ticks, so a time 1.9 s after the Unix epoch gives 1.
  const uint64_t s = ticks / kTicksPerSecond;
  // Times at or before 1970 have no Unix time the master could store: they become the epoch.
  if (s <= static_cast<uint64_t>(kUnixEpochInFileTimeSeconds)) return 0;
  // Every result here is at least 1, and even 2^64 ticks give only about 1.8 * 10^12 seconds, well
  // within int64_t.
  return static_cast<int64_t>(s - static_cast<uint64_t>(kUnixEpochInFileTimeSeconds));
}

}  // namespace mfs
