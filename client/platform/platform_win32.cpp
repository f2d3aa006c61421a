// Platform layer on Windows: GetTickCount, Sleep, the system's conversions and the
// private-profile INI reader.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/platform.h"

namespace mfs {

uint32_t SystemTickCount() { return GetTickCount(); }

void SleepMs(uint32_t ms) { Sleep(ms); }

namespace {

// Two passes, one to count the bytes and one to fill them; an empty input or a failed count gives
// an empty string. The cast relies on wchar_t being 16 bits on Windows.
std::string WideTo(UINT cp, const std::u16string& s) {
  if (s.empty()) return {};
  const wchar_t* w = reinterpret_cast<const wchar_t*>(s.data());
  int n = WideCharToMultiByte(cp, 0, w, int(s.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(cp, 0, w, int(s.size()), &out[0], n, nullptr, nullptr);
  return out;
}

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

}  // namespace

std::string Utf16ToUtf8(const std::u16string& s) { return WideTo(CP_UTF8, s); }
std::string Utf16ToAnsi(const std::u16string& s) { return WideTo(CP_ACP, s); }

std::u16string Utf8ToUtf16(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(size_t(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), reinterpret_cast<wchar_t*>(&out[0]), n);
  return out;
}

bool FileExists(const std::u16string& path) {
  DWORD a = GetFileAttributesW(W(path));
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string IniReadString(const std::u16string& file, const std::u16string& section,
                             const std::u16string& key, const std::u16string& def) {
  // Grow the buffer until the value fits (the reader cuts silently at the buffer's end).
  std::vector<wchar_t> buf(1024);
  for (;;) {
    DWORD n = GetPrivateProfileStringW(W(section), W(key), W(def), buf.data(), DWORD(buf.size()), W(file));
    // When the value is cut, the reader returns the buffer size minus 1, so n + 1 < size means it
    // fit. Sizes go 1024, 4096, 16384, 65536, 262144 and 1048576; at 1 << 20 characters whatever
    // fit is returned.
    if (n + 1 < buf.size() || buf.size() >= (1u << 20)) {
      return std::u16string(reinterpret_cast<const char16_t*>(buf.data()), n);
    }
    buf.resize(buf.size() * 4);
  }
}

void StdoutLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void* PagesAlloc(size_t bytes) {
  // Reserves and commits in one call, giving whole zero-filled pages.
  return bytes == 0 ? nullptr : VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void PagesFree(void* p, size_t) {
  // MEM_RELEASE takes the base address with a size of 0 and frees the whole region, so the size
  // argument goes unused.
  if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace mfs
