// MooseFS status codes and their texts, the attribute record with its 35-byte wire block,
// the data geometry, and the conversion between Unix time and FILETIME.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mfs {

constexpr int kMfsStatusMax = 43;  // "Unknown MFS error"; codes above have no text
extern const char16_t* const MfsErrorTexts[kMfsStatusMax + 1];
extern const char16_t* const SugidClearModeNames[6];
// The text of a status code 0..43, or nullptr above 43.
const char16_t* MfsStatusText(int code);

// Status codes the library produces itself.
constexpr int MFS_STATUS_OK = 0;
constexpr int MFS_ERROR_EPERM = 1;
constexpr int MFS_ERROR_EINVAL = 6;
constexpr int MFS_ERROR_IO = 22;
constexpr int MFS_ERROR_CANTCONNECT = 26;
constexpr int MFS_ERROR_DISCONNECTED = 28;
// Not a status: a read found the file's length changed since its start (truncated, grown or
// rewritten by another client), so the bytes read so far are no copy of any one state of it.
constexpr int MFS_FILE_CHANGED = -2;

// Data geometry: no transfer piece crosses a block.
constexpr uint64_t MFSCHUNKSIZE = 64ull * 1024 * 1024;
constexpr uint32_t MFSBLOCKSIZE = 64 * 1024;
constexpr uint32_t MFSBLOCKSINCHUNK = 1024;

struct TUnixAttrs {
  uint8_t attr_type = 0;  // 'f' 'd' 'l' 'q' 's' 'b' 'c'
  uint16_t attr_mode = 0;
  uint32_t attr_uid = 0;
  uint32_t attr_gid = 0;
  int32_t attr_atime = 0;
  int32_t attr_mtime = 0;
  int32_t attr_ctime = 0;
  uint32_t attr_nlink = 0;
  uint32_t attr_rdev = 0;  // not on the wire: always 0
  uint64_t attr_length = 0;
};

constexpr size_t kAttrBlockSize = 35;
// Decodes one 35-byte attribute block; the caller has checked that 35 bytes are there.
void DecodeAttrs(const uint8_t* block, TUnixAttrs& out);

// Our own FILETIME: 100 ns ticks since 1601-01-01 UTC, in two halves.
struct TFileTime {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};
constexpr int64_t kUnixEpochInFileTimeSeconds = 11644473600LL;
TFileTime UnixTimeToFileTime(int64_t t);
int64_t FileTimeToUnixTime(const TFileTime& ft);

}  // namespace mfs
