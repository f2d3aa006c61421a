#include "unix_tools.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>

#include "plugin_host.h"

namespace testhost {

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool CanActOnClusterDaemons() {
  return UnderWine() && GetEnvironmentVariableW(L"DOLMEN_I386_NAMESPACE", nullptr, 0) == 0;
}

namespace {

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The Windows name of a Unix path under Wine's drive Z: (ASCII paths only).
std::wstring WinePath(const std::string& unixPath) {
  std::wstring p = L"Z:" + Widen(unixPath);
  std::replace(p.begin(), p.end(), L'/', L'\\');
  return p;
}

}  // namespace

bool RunUnixShell(const std::string& command, uint32_t timeoutMs, std::string* output) {
  if (!UnderWine() || command.find('"') != std::string::npos) return false;
  static std::atomic<unsigned> counter{0};
  std::string base = "/tmp/dolmen-host-" + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(counter++) + "-" + std::to_string(GetTickCount64());
  std::string partial = base + ".part", done = base + ".out";
  std::string script = "( " + command + " ) >" + partial + " 2>&1; mv " + partial + " " + done;
  std::wstring cmdLine = L"Z:\\bin\\sh -c \"" + Widen(script) + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(L"Z:\\bin\\sh", &cmdLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi))
    return false;
  // Not closed: for a Unix program Wine gives back no handles of its own but whatever the
  // structure then holds (measured: 0x4a, a handle this process owns), and closing that took
  // every window of the process away (its message loop failed from then on: no box showed).
  std::wstring donePath = WinePath(done);
  ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (GetFileAttributesW(donePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() > deadline) return false;
    Sleep(20);
  }
  std::string out = ReadFileBytes(donePath);
  DeleteFileW(donePath.c_str());
  if (output) *output = std::move(out);
  return true;
}

namespace {
bool Has(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}
}  // namespace

bool MasterSessions::IsActive(const std::string& info) const { return Has(active, info); }
bool MasterSessions::IsSustained(const std::string& info) const { return Has(sustained, info); }
bool MasterSessions::IsClosedOrGone(const std::string& info) const {
  return !IsActive(info) && !IsSustained(info);
}

MasterSessions ListMasterSessions(const std::string& master, uint16_t port) {
  MasterSessions s;
  std::string out;
  // Plain rows when the output is not a terminal:
  //   "active mounts, parameters:\t<id>\t<ip>\t<info>\t..."
  //   "inactive mounts, parameters:\t<id>\t<ip>\t<info>\t<files>\t<seconds kept>"
  if (!RunUnixShell("/usr/bin/mfscli -H " + master + " -P " + std::to_string(port) + " -SMS",
                    30000, &out))
    return s;
  s.ok = out.empty();  // no session at all
  std::istringstream rows(out);
  for (std::string line; std::getline(rows, line);) {
    std::istringstream f(line);
    std::string field[6];
    for (auto& x : field) std::getline(f, x, '\t');
    if (field[0].rfind("active mounts", 0) == 0) {
      s.ok = true;
      s.active.push_back(field[3]);
    } else if (field[0].rfind("inactive mounts", 0) == 0) {
      s.ok = true;
      (std::strtol(field[5].c_str(), nullptr, 10) > 0 ? s.sustained : s.closed)
          .push_back(field[3]);
    }
  }
  return s;
}

}  // namespace testhost
