// Platform layer on Linux: monotonic clock, nanosleep, UTF conversion by hand, and a small
// INI reader with the private-profile rules (case-insensitive names, defaults when missing).
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <new>

#include "platform/platform.h"

namespace mfs {

uint32_t SystemTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds times 1000 plus whole milliseconds of the nanoseconds, in 64 bits, then cut to 32 bits
  // so the count wraps; 5 s and 250 000 000 ns give 5250.
  return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

void SleepMs(uint32_t ms) {
  // 1500 ms becomes 1 s and 500 000 000 ns.
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  // When a signal interrupts it, nanosleep leaves the time still to sleep in ts, and the loop
  // sleeps only that rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

std::string Utf16ToUtf8(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // lone surrogate
    }
    // One to four bytes by range; U+00E9 becomes C3 A9.
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = uint8_t(s[i]);
    uint32_t c;
    size_t n;
    // The lead byte gives the length and its payload bits; a stray continuation byte or a lead of
    // F8 or above becomes U+FFFD and only that byte is skipped.
    if (b < 0x80) { c = b; n = 1; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; }
    else { out += char16_t(0xFFFD); ++i; continue; }
    // A sequence cut short by the end of the string gives one U+FFFD and ends the conversion.
    if (i + n > s.size()) { out += char16_t(0xFFFD); break; }
    bool bad = false;
    for (size_t k = 1; k < n; ++k) {
      uint8_t cb = uint8_t(s[i + k]);
      if ((cb & 0xC0) != 0x80) { bad = true; break; }
      c = (c << 6) | (cb & 0x3F);
    }
    // Rejects overlong forms (C0 80 for a zero), values past U+10FFFF and encoded surrogates; only
    // the lead byte is skipped, so the following bytes are read again as starts of their own.
    if (bad || (n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      out += char16_t(0xFFFD);
      ++i;
      continue;
    }
    // Above U+FFFF the code point is split into a surrogate pair, the reverse of Utf16ToUtf8.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
    i += n;
  }
  return out;
}

std::string Utf16ToAnsi(const std::u16string& s) { return Utf16ToUtf8(s); }

bool FileExists(const std::u16string& path) {
  struct stat st{};
  // Only a regular file counts; a directory or a failed stat gives false.
  return stat(Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
  return true;
}

}  // namespace

std::u16string IniReadString(const std::u16string& file, const std::u16string& section,
                             const std::u16string& key, const std::u16string& def) {
  std::ifstream in(Utf16ToUtf8(file));
  if (!in) return def;
  const std::string sec = Utf16ToUtf8(section), k = Utf16ToUtf8(key);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    // Blank lines and lines starting with ';' are skipped.
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      // Every header line ends the previous section; "[ Net ]" matches "net", and a header without
      // ']' matches nothing.
      inSection = close != std::string::npos && SameName(Trim(t.substr(1, close - 1)), sec);
      continue;
    }
    if (!inSection) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    // The first matching key is returned, even from a later repeat of the section; lines without
    // '=' are ignored.
    if (SameName(Trim(t.substr(0, eq)), k)) {
      std::string v = Trim(t.substr(eq + 1));
      // Like the Windows reader, a value wholly in quotes loses them.
      if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        v = v.substr(1, v.size() - 2);
      return Utf8ToUtf16(v);
    }
  }
  return def;
}

void StdoutLine(const std::string& line) {
  // Flushed at once, so the line shows up promptly even when standard output is a pipe.
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Under AddressSanitizer the buffers come from the heap, whose guards check their bounds in
// the tests; mapped pages have none.
#if defined(__SANITIZE_ADDRESS__)
void* PagesAlloc(size_t bytes) { return bytes == 0 ? nullptr : ::operator new(bytes, std::nothrow); }
void PagesFree(void* p, size_t) { ::operator delete(p); }
#else
// Zero bytes give nullptr rather than a mapping; mmap rounds the length up to whole pages, which
// come zero-filled.
void* PagesAlloc(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void PagesFree(void* p, size_t bytes) {
  // munmap needs the length that was mapped, which TPagesAllocator passes back as n * sizeof(T).
  if (p != nullptr) munmap(p, bytes);
}
#endif

}  // namespace mfs
