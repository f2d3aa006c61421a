/*
 * Fills the host's find record: names are checked and copied with their terminator only when they
 * fit, and MooseFS attributes become size, times and attribute bits for the session's account.
 */
#include "browse/find_record.h"

#include <cstring>

#include "base/unicode_names.h"
#include "platform/platform.h"

namespace dolmen {

namespace {

constexpr DWORD kAttrReadOnly = 0x01;
constexpr DWORD kAttrDirectory = 0x10;
constexpr DWORD kAttrArchive = 0x20;
constexpr DWORD kAttrDevice = 0x46;         // hidden, system and device
constexpr DWORD kAttrUnixMode = 0x80000000;  // dwReserved0 holds Unix mode bits
constexpr DWORD kUnixSymlinkType = 0xA000;

FILETIME ToFileTime(int32_t unixTime) {
  const mfs::TFileTime t = mfs::UnixTimeToFileTime(int64_t(unixTime));
  FILETIME ft;
  ft.dwLowDateTime = t.dwLowDateTime;
  ft.dwHighDateTime = t.dwHighDateTime;
  return ft;
}

}  // namespace

bool PutFindName(WIN32_FIND_DATAW& fd, size_t at, const std::u16string& name) {
  // With MAX_PATH units, a name placed at unit 9 may have at most 250 units; the sum is checked
  // before any write.
  if (at + name.size() + 1 > kFindNameUnits) return false;
  std::memcpy(&fd.cFileName[at], name.data(), name.size() * sizeof(char16_t));
  fd.cFileName[at + name.size()] = 0;
  return true;
}

bool IsListableName(const std::u16string& name) {
  return !name.empty() && name.find(u'\\') == std::u16string::npos;
}

bool ListedName(const char* raw, std::u16string& name) {
  if (!mfs::IsWellFormedUtf8(raw, std::strlen(raw))) return false;
  name = mfs::Utf8ToUtf16(raw);
  return IsListableName(name);
}

void MapAttributes(const mfs::TUnixAttrs& a, uint32_t uid, uint32_t gid, WIN32_FIND_DATAW& fd) {
  // Only regular files carry a size: attr_length 0x100000005 gives nFileSizeHigh 1 and
  // nFileSizeLow 5.
  if (a.attr_type == 'f') {
    fd.nFileSizeHigh = DWORD(a.attr_length >> 32);
    fd.nFileSizeLow = DWORD(a.attr_length & 0xFFFFFFFFu);
  }
  fd.ftCreationTime = ToFileTime(a.attr_ctime);
  fd.ftLastAccessTime = ToFileTime(a.attr_atime);
  fd.ftLastWriteTime = ToFileTime(a.attr_mtime);
  // A symbolic link gets only the Unix-mode flag, with its permission bits and link type going
  // into dwReserved0; it takes none of the rights bits below.
  if (a.attr_type == 'l') {
    fd.dwFileAttributes = kAttrUnixMode;
    fd.dwReserved0 = (a.attr_mode & 0x1FF) | kUnixSymlinkType;
    return;
  }
  DWORD bits = 0;
  switch (a.attr_type) {
    case 'd': bits = kAttrDirectory; break;
    case 'b': case 'c': case 'q': case 's': bits = kAttrDevice; break;
    default: break;
  }
  // Devices and other types keep no rights bits. Example: mode 0640, group matches but owner does
  // not: readable through 040, writable by no class held, so archive plus read-only, 0x21.
  if (a.attr_type == 'd' || a.attr_type == 'f') {
    // Each class grants on its own: the other bits count for the owner too.
    const uint32_t m = a.attr_mode;
    const bool owner = a.attr_uid == uid, group = a.attr_gid == gid;
    const bool readable = (owner && (m & 0400)) || (group && (m & 040)) || (m & 04);
    const bool writable = (owner && (m & 0200)) || (group && (m & 020)) || (m & 02);
    if (readable) bits |= kAttrArchive;
    if (!writable) bits |= kAttrReadOnly;
  }
  fd.dwFileAttributes = bits;
}

void DotRecord(WIN32_FIND_DATAW& fd) {
  std::memset(&fd, 0, sizeof fd);
  // The memset leaves cFileName[1] zero, which terminates the one-unit name.
  fd.cFileName[0] = L'.';
}

}  // namespace dolmen
