#include "transfer/local_target.h"

#include <vector>

#include "frame/msgbox.h"

namespace dolmen {

bool LocalFileExists(const wchar_t* name) {
  const DWORD a = GetFileAttributesW(name);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// The folder of a local name with a trailing backslash (empty without a backslash).
std::wstring FolderOf(const std::wstring& name) {
  const size_t cut = name.find_last_of(L'\\');
  return cut == std::wstring::npos ? std::wstring() : name.substr(0, cut + 1);
}

FILETIME FileTimeOf(int32_t unixTime) {
  const mfs::TFileTime t = mfs::UnixTimeToFileTime(unixTime);
  FILETIME ft;
  ft.dwLowDateTime = t.dwLowDateTime;
  ft.dwHighDateTime = t.dwHighDateTime;
  return ft;
}

// False for an old file that a plain create over it (CREATE_ALWAYS, normal attributes, no
// sharing) would be refused for: one that is read-only, hidden or system, that another
// program holds open, or that we may not write. The probe opens it as that create would,
// without truncating it.
bool Replaceable(const std::wstring& name) {
  const DWORD a = GetFileAttributesW(name.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return true;  // gone meanwhile: made anew
  if (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) return false;
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

}  // namespace

bool LocalSpaceAllows(const wchar_t* name, uint64_t length) {
  const std::wstring folder = FolderOf(name);
  ULARGE_INTEGER avail{}, total{};
  if (!GetDiskFreeSpaceExW(folder.empty() ? L"\\" : folder.c_str(), &avail, &total, nullptr))
    return true;
  if (int64_t(avail.QuadPart) >= int64_t(length)) return true;
  ShowNoSpaceLocal(int64_t(length), int64_t(avail.QuadPart));
  return false;
}

LocalTarget::~LocalTarget() {
  CloseHandleOnce();
  if (!FKept && !FWritten.empty()) DeleteFileW(FWritten.c_str());
}

void LocalTarget::CloseHandleOnce() {
  if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
  FHandle = INVALID_HANDLE_VALUE;
}

bool LocalTarget::Create(bool replacing) {
  std::wstring name = FName;
  if (replacing) {
    if (!Replaceable(FName)) return false;
    // GetTempFileNameW makes the file (unique in that folder); we then open it for writing.
    std::wstring folder = FolderOf(FName);
    if (folder.empty()) folder = L".\\";
    std::vector<wchar_t> temp(MAX_PATH + 1, 0);
    if (folder.size() >= MAX_PATH - 14 || GetTempFileNameW(folder.c_str(), L"dlm", 0, temp.data()) == 0)
      return false;
    name = temp.data();
    FWritten = name;
  }
  FHandle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (FHandle == INVALID_HANDLE_VALUE) return false;
  FWritten = name;
  return true;
}

bool LocalTarget::Write(const uint8_t* buff, uint32_t n) {
  DWORD written = 0;
  return WriteFile(FHandle, buff, n, &written, nullptr) && written == n;
}

bool LocalTarget::Keep(const mfs::TUnixAttrs& times) {
  const FILETIME c = FileTimeOf(times.attr_ctime);
  const FILETIME a = FileTimeOf(times.attr_atime);
  const FILETIME w = FileTimeOf(times.attr_mtime);
  SetFileTime(FHandle, &c, &a, &w);
  CloseHandleOnce();
  // The old file is looked at again: the transfer took a while, and a move over it would
  // not ask (under Wine it even replaces a read-only file).
  if (FWritten != FName &&
      (!Replaceable(FName) || !MoveFileExW(FWritten.c_str(), FName.c_str(), MOVEFILE_REPLACE_EXISTING)))
    return false;
  FKept = true;
  return true;
}

}  // namespace dolmen
