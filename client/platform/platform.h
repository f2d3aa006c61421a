// The few services of the operating system that the client library needs besides sockets
// (sockets live in tcp.h): a millisecond tick counter that tests can replace, sleeping,
// UTF-8/UTF-16/ANSI conversion, INI reading, a line on standard output, and memory taken
// straight from the system for a transfer's big buffers.
// Implemented in platform_win32.cpp (Win32) and platform_posix.cpp (Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace mfs {

// Re-entrant lock of a session or logger (a Windows critical section behaves the same way).
using TCriticalSection = std::recursive_mutex;
using TLockGuard = std::lock_guard<TCriticalSection>;

// Milliseconds from an arbitrary start, wrapping after 2^32 ms.
uint32_t TickCount();
// Replaces the tick counter (tests drive idle rules without sleeping); nullptr restores it.
using TickSource = uint32_t (*)();
void SetTickSource(TickSource source);

void SleepMs(uint32_t ms);

// Text conversion. Invalid input is replaced, never rejected.
std::string Utf16ToUtf8(const std::u16string& s);
std::u16string Utf8ToUtf16(const std::string& s);
// The system's ANSI code page on Windows, UTF-8 elsewhere (host and service names).
std::string Utf16ToAnsi(const std::u16string& s);
// ASCII/UTF-8 literal helper for the library's own texts.
inline std::u16string U16(const char* ascii) { return Utf8ToUtf16(ascii); }

// INI files with the private-profile rules: section and key names compared without regard
// to case; a missing file, section or key gives the default.
bool FileExists(const std::u16string& path);
std::u16string IniReadString(const std::u16string& file, const std::u16string& section,
                             const std::u16string& key, const std::u16string& def);

// One line on the process's standard output; failures are ignored.
void StdoutLine(const std::string& line);

// Whole pages from the system (nullptr when there are none), given back to it when freed. A
// transfer's piece buffers come from here: from the process heap they stayed with the process
// after the transfer (Wine's heap keeps freed blocks below about 540 KiB), and the host's
// memory grew with every transfer.
void* PagesAlloc(size_t bytes);
void PagesFree(void* p, size_t bytes);

template <class T>
struct TPagesAllocator {
  using value_type = T;
  TPagesAllocator() = default;
  template <class U>
  TPagesAllocator(const TPagesAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* p = PagesAlloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) { PagesFree(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TPagesAllocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const TPagesAllocator<U>&) const { return false; }
};
using TPageBytes = std::vector<uint8_t, TPagesAllocator<uint8_t>>;

}  // namespace mfs
