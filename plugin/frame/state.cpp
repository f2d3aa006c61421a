#include "frame/state.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "frame/pool.h"
#include "platform/tcp.h"

namespace dolmen {

namespace {

std::mutex gStateLock;  // guards the callbacks and ConnIniPath
int32_t gPluginNumber = 0;
HostCallbacks gCallbacks;
std::u16string gConnIniPath;

std::atomic<HINSTANCE> gModule{nullptr};

std::mutex gNetLock;
bool gNetStarted = false;
int (*gNetStartup)() = &mfs::NetStartup;

UINT_PTR gTimerId = 0;

void CALLBACK KeepAliveTimerProc(HWND, UINT, UINT_PTR, DWORD) { KeepAliveTick(); }

}  // namespace

int32_t PluginNumber() {
  std::lock_guard<std::mutex> lock(gStateLock);
  return gPluginNumber;
}

HostCallbacks Callbacks() {
  std::lock_guard<std::mutex> lock(gStateLock);
  return gCallbacks;
}

void SetAnsiCallbacks(int32_t pluginNr, TProgressProc progress, TLogProc log,
                      TRequestProc request) {
  std::lock_guard<std::mutex> lock(gStateLock);
  gPluginNumber = pluginNr;
  gCallbacks.progress = progress;
  gCallbacks.log = log;
  gCallbacks.request = request;
}

void SetUnicodeCallbacks(int32_t pluginNr, TProgressProcW progress, TLogProcW log,
                         TRequestProcW request) {
  std::lock_guard<std::mutex> lock(gStateLock);
  gPluginNumber = pluginNr;
  gCallbacks.progressW = progress;
  gCallbacks.logW = log;
  gCallbacks.requestW = request;
}

std::u16string ConnIniPath() {
  std::lock_guard<std::mutex> lock(gStateLock);
  return gConnIniPath;
}

void SetConnIniPath(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(gStateLock);
  // A path that does not fit is none at all: keeping the previous one would read another
  // host's connections.
  if (path.size() > kConnIniChars - 1)
    gConnIniPath.clear();
  else
    gConnIniPath = path;
}

void SetConnIniPathFromDefaultIni(const char* defaultIniName, size_t maxBytes) {
  std::u16string path;
  if (defaultIniName) {
    size_t len = strnlen(defaultIniName, maxBytes);
    if (len > 0) {
      int n = MultiByteToWideChar(CP_ACP, 0, defaultIniName, int(len), nullptr, 0);
      if (n > 0) {
        path.resize(size_t(n));
        MultiByteToWideChar(CP_ACP, 0, defaultIniName, int(len),
                            reinterpret_cast<wchar_t*>(&path[0]), n);
      }
    }
  }
  size_t cut = path.rfind(u'\\');
  path.erase(cut == std::u16string::npos ? 0 : cut);
  path += u"\\moosefs.ini";
  SetConnIniPath(path);
}

HINSTANCE ModuleInstance() {
  HINSTANCE h = gModule;
  if (h) return h;
  // Linked into a program (the tests): the module that holds this code.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ModuleInstance), &self);
  return self;
}

void SetModuleInstance(HINSTANCE instance) { gModule = instance; }

bool EnsureNetStarted() {
  std::lock_guard<std::mutex> lock(gNetLock);
  if (gNetStarted) return true;
  const int err = gNetStartup();
  if (err != 0) {
    // Not remembered: a passing shortage must not cost the sockets for the life of the
    // process. Meanwhile every connect fails and says so.
    wchar_t line[128];
    wsprintfW(line, L"dolmen: Windows Sockets did not start (error %d); trying again at the next network call\n", err);
    OutputDebugStringW(line);
    return false;
  }
  gNetStarted = true;
  return true;
}

void SetNetStartupForTests(int (*startup)()) {
  std::lock_guard<std::mutex> lock(gNetLock);
  gNetStartup = startup ? startup : &mfs::NetStartup;
  gNetStarted = false;
}

void UnitStart() {
  {
    std::lock_guard<std::mutex> lock(gStateLock);
    gPluginNumber = 0;
    gCallbacks = HostCallbacks();
    gConnIniPath.clear();
  }
  KeepAliveRestart();
  // A thread timer: it runs on this (the loading) thread whenever it dispatches messages.
  gTimerId = SetTimer(nullptr, 0, kKeepAlivePeriodMs, KeepAliveTimerProc);
}

void UnitStop(bool processExiting) {
  if (processExiting) {
    // Other threads are gone and may have left locks held; the timer dies with the
    // process. No farewell to the masters, no socket work.
    AbandonClients();
    return;
  }
  KeepAliveStop();
  if (gTimerId) {
    // A thread timer can only be killed by its own thread: the host loads and unloads its
    // plug-ins on its main thread.
    KillTimer(nullptr, gTimerId);
    gTimerId = 0;
  }
  FreeClients();
  // The socket library stays started: shutting it down unloads its helper DLLs, which must
  // not happen under the loader lock. The process keeps one reference; nothing leaks beyond.
}

}  // namespace dolmen
