// The few services of the operating system that the client library needs besides sockets
// (sockets live in tcp.h): a millisecond tick counter that tests can replace, sleeping,
// UTF-8/UTF-16/ANSI conversion, INI reading and a line on standard output.
// Implemented in platform_win32.cpp (Win32) and platform_posix.cpp (Linux).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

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

}  // namespace mfs
