/*
 * Hosts a plug-in DLL on a thread of its own that runs a Windows message loop, and gives tests
 * scratch folders and whole-file helpers. Every load, free and export call is queued with Post and
 * run on that thread by the message-only window's WndProc, so the module and its timers belong to
 * that one thread. The callbacks given to the plug-in carry only a plug-in number, so a global
 * registry maps numbers back to each host's CallbackScript. The script records each progress, log
 * and request call and answers it from scripted aborts, holds and queued request answers; the ANSI
 * callbacks widen their text and feed the same script.
 */
#include "plugin_host.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "robot.h"

namespace testhost {

namespace {

// WndProc pops one job from FJobs for each kMsgJob, and Post sends one message per job, so jobs
// run one at a time in the order they were posted.
constexpr UINT kMsgJob = WM_APP + 1;
constexpr UINT kMsgQuit = WM_APP + 2;
constexpr wchar_t kWindowClass[] = L"DolmenTestHostWindow";

// The callbacks carry no user data, only the plug-in number: map it back to the host.
std::mutex gRegistryLock;
// Held weakly, so the registry never keeps a script alive; each host's destructor erases its own
// number.
std::map<int, std::weak_ptr<CallbackScript>> gRegistry;
int gNextPluginNr = 7;  // an odd start, so a plug-in that hands back 0 or 1 is noticed

// An exact match whose script has expired yields null without the fallback below. For an unknown
// number the fallback scans from the highest number down: with hosts 7 and 8 alive, a callback
// carrying 0 reaches host 8's script.
std::shared_ptr<CallbackScript> ScriptFor(int pluginNr) {
  std::lock_guard<std::mutex> g(gRegistryLock);
  auto it = gRegistry.find(pluginNr);
  if (it != gRegistry.end()) return it->second.lock();
  // A wrong number still gets recorded (the record keeps the number it came with).
  for (auto r = gRegistry.rbegin(); r != gRegistry.rend(); ++r)
    if (auto s = r->second.lock()) return s;
  return nullptr;
}

// The first call measures the length including the terminator; n <= 1 means an empty string or a
// failed conversion. For "ab", n is 3 and the result keeps 2 characters.
std::wstring Wide(const char* s) {
  if (!s) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring r(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s, -1, &r[0], n);
  r.resize(static_cast<size_t>(n - 1));
  return r;
}

std::wstring Wide(const WCHAR* s) { return s ? std::wstring(s) : std::wstring(); }

// The wide callbacks pass the pointers through unchanged. With no script, progress answers 0 (go
// on) and a request answers FALSE.
int WINAPI ProgressW(int nr, WCHAR* source, WCHAR* target, int percent) {
  auto s = ScriptFor(nr);
  return s ? s->OnProgress(nr, source, target, percent) : 0;
}

void WINAPI LogW(int nr, int type, WCHAR* text) {
  if (auto s = ScriptFor(nr)) s->OnLog(nr, type, text);
}

BOOL WINAPI RequestW(int nr, int type, WCHAR* title, WCHAR* text, WCHAR* buffer, int maxLen) {
  auto s = ScriptFor(nr);
  return s ? s->OnRequest(nr, type, title, text, buffer, maxLen) : FALSE;
}

int WINAPI ProgressA(int nr, char* source, char* target, int percent) {
  auto s = ScriptFor(nr);
  return s ? s->OnProgress(nr, Wide(source).c_str(), Wide(target).c_str(), percent) : 0;
}

void WINAPI LogA(int nr, int type, char* text) {
  if (auto s = ScriptFor(nr)) s->OnLog(nr, type, Wide(text).c_str());
}

// The script works on a wide copy of maxLen + 1 characters, seeded with at most maxLen characters
// of the plug-in's text. With maxLen 5 and "abcdefg" given, the script sees "abcde". On OK the
// answer is converted back, with buffer[maxLen] set to the terminator.
BOOL WINAPI RequestA(int nr, int type, char* title, char* text, char* buffer, int maxLen) {
  auto s = ScriptFor(nr);
  if (!s) return FALSE;
  std::wstring wide(static_cast<size_t>(maxLen > 0 ? maxLen : 0) + 1, L'\0');
  if (buffer) {
    std::wstring given = Wide(buffer);
    wide.replace(0, std::min(given.size(), wide.size() - 1), given, 0, wide.size() - 1);
  }
  BOOL r = s->OnRequest(nr, type, Wide(title).c_str(), Wide(text).c_str(), &wide[0], maxLen);
  if (r && buffer && maxLen > 0) {
    int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, buffer, maxLen + 1, nullptr,
                                nullptr);
    // A conversion that fails leaves an empty answer rather than partial bytes.
    if (n <= 0) buffer[0] = '\0';
    buffer[maxLen] = '\0';
  }
  return r;
}

// Gives "error N: system text" with the trailing line breaks removed, or only "error N" when the
// system has no text for the code.
std::string ErrorText(DWORD code) {
  wchar_t* msg = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string r = "error " + std::to_string(code);
  if (msg) {
    r += ": " + Narrow(msg);
    LocalFree(msg);
  }
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void CallbackScript::AbortAtProgressCall(int n) {
  std::lock_guard<std::mutex> g(FLock);
  FAbortAt = n;
}

void CallbackScript::AbortFromTick(uint64_t tickMs) {
  std::lock_guard<std::mutex> g(FLock);
  FAbortFromTick = tickMs;
}

void CallbackScript::HoldAtProgressCall(int n, uint32_t ms) {
  AtProgressCall(n, [ms] { Sleep(ms); });
}

void CallbackScript::AtProgressCall(int n, std::function<void()> f) {
  std::lock_guard<std::mutex> g(FLock);
  FAtProgress[n].push_back(std::move(f));
}

void CallbackScript::HoldAtPercent(int percent, std::function<void()> action) {
  std::lock_guard<std::mutex> g(FLock);
  FHoldAt = percent;
  FHold = std::move(action);
}

void CallbackScript::AddRequestAnswer(RequestAnswer a) {
  std::lock_guard<std::mutex> g(FLock);
  FAnswers.push_back(std::move(a));
}

void CallbackScript::Clear() {
  std::lock_guard<std::mutex> g(FLock);
  FCalls.clear();
  FAbortAt = 0;
  FAbortFromTick = 0;
  FProgressCalls = 0;
  FAtProgress.clear();
  FHoldAt = -1;
  FHold = nullptr;
  FAnswers.clear();
  FUnscripted = 0;
}

std::vector<CallbackCall> CallbackScript::Calls() const {
  std::lock_guard<std::mutex> g(FLock);
  return FCalls;
}

std::vector<CallbackCall> CallbackScript::Calls(CallbackCall::Kind kind) const {
  std::lock_guard<std::mutex> g(FLock);
  std::vector<CallbackCall> r;
  for (const auto& c : FCalls)
    if (c.kind == kind) r.push_back(c);
  return r;
}

int CallbackScript::UnscriptedRequests() const {
  std::lock_guard<std::mutex> g(FLock);
  return FUnscripted;
}

// Steps in order: the hold action runs once, at the first call whose percent reaches FHoldAt,
// because swap empties FHold. The call is then counted and recorded. Then the actions registered
// for exactly that call number run. After AbortAtProgressCall(3), calls 1 and 2 answer 0 and every
// call from 3 on answers kProgressAbort. A zero in FAbortAt or FAbortFromTick switches that rule
// off.
int CallbackScript::OnProgress(int pluginNr, const WCHAR* source, const WCHAR* target,
                               int percent) {
  std::function<void()> hold;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FHold && percent >= FHoldAt) hold.swap(FHold);
  }
  if (hold) hold();  // outside the lock: the action may wait for other callbacks
  std::vector<std::function<void()>> at;
  int answer = 0;
  {
    std::lock_guard<std::mutex> g(FLock);
    CallbackCall c;
    c.kind = CallbackCall::Progress;
    c.pluginNr = pluginNr;
    c.first = Wide(source);
    c.second = Wide(target);
    c.percent = percent;
    c.threadId = GetCurrentThreadId();
    c.tickMs = GetTickCount64();
    ++FProgressCalls;
    c.answer = (FAbortAt > 0 && FProgressCalls >= FAbortAt) || (FAbortFromTick > 0 && c.tickMs >= FAbortFromTick)
                   ? kProgressAbort
                   : 0;
    FCalls.push_back(c);
    answer = c.answer;
    const auto it = FAtProgress.find(FProgressCalls);
    // The list is copied so the actions can run after the lock is released.
    if (it != FAtProgress.end()) at = it->second;
  }
  // Outside the lock: the plug-in may call back from other threads meanwhile.
  for (const auto& f : at) f();
  return answer;
}

void CallbackScript::OnLog(int pluginNr, int type, const WCHAR* text) {
  std::lock_guard<std::mutex> g(FLock);
  CallbackCall c;
  c.kind = CallbackCall::Log;
  c.pluginNr = pluginNr;
  c.type = type;
  c.first = Wide(text);
  c.threadId = GetCurrentThreadId();
  c.tickMs = GetTickCount64();
  FCalls.push_back(c);
}

// Answers are taken first in, first out, one per call. With none queued the call counts as
// unscripted and answers Cancel. The text the plug-in passed in is recorded up to maxLen
// characters. An OK answer copies at most maxLen characters and then writes the terminator at
// buffer[n], which for a full-length answer is buffer[maxLen].
BOOL CallbackScript::OnRequest(int pluginNr, int type, const WCHAR* title, const WCHAR* text,
                               WCHAR* buffer, int maxLen) {
  std::lock_guard<std::mutex> g(FLock);
  CallbackCall c;
  c.kind = CallbackCall::Request;
  c.pluginNr = pluginNr;
  c.type = type;
  c.first = Wide(title);
  c.second = Wide(text);
  c.maxLen = maxLen;
  c.threadId = GetCurrentThreadId();
  if (buffer && maxLen > 0) c.given = std::wstring(buffer, wcsnlen(buffer, static_cast<size_t>(maxLen)));
  RequestAnswer a = RequestAnswer::Cancel();
  if (FAnswers.empty()) {
    ++FUnscripted;
  } else {
    a = FAnswers.front();
    FAnswers.pop_front();
  }
  if (a.ok && buffer && maxLen > 0) {
    size_t n = std::min(a.text.size(), static_cast<size_t>(maxLen));
    a.text.copy(buffer, n);
    buffer[n] = L'\0';
  }
  c.answer = a.ok ? 1 : 0;
  FCalls.push_back(c);
  return a.ok ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------

PluginHost::PluginHost(std::wstring dllPath, uint32_t callTimeoutMs)
    : FPath(std::move(dllPath)), FCallTimeoutMs(callTimeoutMs),
      FScript(std::make_shared<CallbackScript>()) {
  {
    // Numbers rise by one for each host and are not reused within the process, so a stale number
    // cannot reach a newer host's script.
    std::lock_guard<std::mutex> g(gRegistryLock);
    FPluginNr = gNextPluginNr++;
    gRegistry[FPluginNr] = FScript;
  }
  // The thread holds the promise until it ends: set_value may still touch it after the wait
  // below has returned, so it must not be a local of this constructor.
  auto ready = std::make_shared<std::promise<void>>();
  auto started = ready->get_future();
  // ThreadMain sets FWindow and the queue before it fulfils the promise, so Post works as soon as
  // the constructor returns.
  FThread = std::thread([this, ready] { ThreadMain(ready.get()); });
  WaitOrDie(started, "start of the host thread");
}

// The window is destroyed and the loop quit by a job on the host thread itself; the registry entry
// goes last, so callbacks made during the unload still reach the script.
PluginHost::~PluginHost() {
  if (FModule) Unload();
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  Post([this, done] {
    DestroyWindow(FWindow);
    PostQuitMessage(0);
    done->set_value();
  });
  WaitOrDie(fut, "stop of the host thread");
  FThread.join();
  std::lock_guard<std::mutex> g(gRegistryLock);
  gRegistry.erase(FPluginNr);
}

// The environment variable wins when it fits: a result of 4096 or more is the size it would need.
// Otherwise the compile-time UTF-8 path is used, and with neither the result is empty.
// "/build/p.wfx" becomes "Z:\build\p.wfx".
std::wstring PluginHost::BuiltPluginPath() {
  wchar_t env[4096] = {};
  DWORD n = GetEnvironmentVariableW(L"DOLMEN_PLUGIN", env, 4096);
  std::wstring p;
  if (n > 0 && n < 4096) {
    p = env;
  } else {
#ifdef DOLMEN_PLUGIN_PATH
    const char* built = DOLMEN_PLUGIN_PATH;
    int len = MultiByteToWideChar(CP_UTF8, 0, built, -1, nullptr, 0);
    if (len > 1) {
      p.resize(static_cast<size_t>(len));
      MultiByteToWideChar(CP_UTF8, 0, built, -1, &p[0], len);
      p.resize(static_cast<size_t>(len - 1));
    }
#endif
  }
  // The build hands over a Unix path; under Wine the Unix root is drive Z:.
  if (!p.empty() && p[0] == L'/') p = L"Z:" + p;
  for (auto& ch : p)
    if (ch == L'/') ch = L'\\';
  return p;
}

void PluginHost::ThreadMain(std::promise<void>* ready) {
  FThreadId = GetCurrentThreadId();
  WNDCLASSW wc = {};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  // The thread registers the class itself; a failure here for a class already registered leaves
  // the earlier registration to serve this window.
  RegisterClassW(&wc);  // fails harmlessly when a second host registers it again
  FWindow = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            wc.hInstance, nullptr);
  // WndProc finds the host through this pointer; until it is set, a job message is dropped.
  SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  MSG m;
  // Without a queue, a PostMessageW from another thread before the first GetMessageW could fail.
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here on
  ready->set_value();
  BOOL got;
  while ((got = GetMessageW(&m, nullptr, 0, 0)) > 0) {
    // Every WM_TIMER is counted before dispatch, including those for the plug-in's timers; the
    // tests compare these counts across an unload.
    if (m.message == WM_TIMER) ++FTimerTicks;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  // GetMessageW gives 0 for WM_QUIT, whose wParam is the exit code, and -1 for an error; Die
  // reports which one ended the loop.
  FQuitCode = got == 0 ? m.wParam : GetLastError();
  FLoopEndTick = GetTickCount64();
  FLoopResult = got;
}

LRESULT CALLBACK PluginHost::WndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kMsgJob) {
    auto* self = reinterpret_cast<PluginHost*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    std::function<void()> job;
    if (self) {
      std::lock_guard<std::mutex> g(self->FJobLock);
      if (!self->FJobs.empty()) {
        job = std::move(self->FJobs.front());
        self->FJobs.pop_front();
      }
    }
    if (job) job();
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

// The job is queued before the message is sent, so the handler always finds it; a failed post is
// kept only for Die's report.
void PluginHost::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> g(FJobLock);
    FJobs.push_back(std::move(job));
  }
  if (!PostMessageW(FWindow, kMsgJob, 0, 0)) FPostError = GetLastError();
}

// Prints the state of the host thread, its window, the last post and how the loop ended, then ends
// the process with exit code 3; the endless sleep keeps the function from returning while
// termination completes.
void PluginHost::Die(const char* what) {
  // What the host thread was left with: gone (its loop ended), or running without its window.
  bool running = false;
  if (HANDLE t = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, FThreadId)) {
    DWORD code = 0;
    running = GetExitCodeThread(t, &code) && code == STILL_ACTIVE;
    CloseHandle(t);
  }
  // A loop that ended tells how: a WM_QUIT nobody asked for, or an error of GetMessageW.
  std::string loop;
  // FLoopEndTick stays zero while the loop is still running.
  if (const uint64_t end = FLoopEndTick) {
    loop = FLoopResult == 0 ? "; its loop took a WM_QUIT (code " + std::to_string(FQuitCode) + ")"
                            : "; its GetMessageW failed (error " + std::to_string(FQuitCode) + ")";
    loop += " " + std::to_string(GetTickCount64() - end) + " ms ago";
  }
  const std::string post = FPostError ? "failed, error " + std::to_string(FPostError) : "taken";
  std::fprintf(stderr,
               "plug-in host: %s did not finish within %u ms (host thread %s, its window %s, "
               "last post %s%s); the process ends here\n",
               what, static_cast<unsigned>(FCallTimeoutMs), running ? "running" : "ended",
               IsWindow(FWindow) ? "there" : "gone", post.c_str(), loop.c_str());
  std::fflush(stderr);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
  for (;;) Sleep(1000);
}

// The library is loaded on the host thread so timers it creates belong there; the error code is
// read inside the job because GetLastError is kept per thread.
bool PluginHost::Load() {
  if (FModule) return true;
  DWORD err = 0;
  FModule = OnHostThread([&] {
    HMODULE h = LoadLibraryW(FPath.c_str());
    err = h ? 0 : GetLastError();
    return h;
  });
  if (!FModule) FLastError = "LoadLibraryW(" + Narrow(FPath) + "): " + ErrorText(err);
  return FModule != nullptr;
}

// FModule is cleared even when freeing fails. When another host still holds the same module,
// FreeLibrary succeeds but GetModuleHandleW still finds it, so the answer is false.
bool PluginHost::Unload() {
  if (!FModule) return true;
  HMODULE h = FModule;
  bool freed = OnHostThread([h] { return FreeLibrary(h) != FALSE; });
  FModule = nullptr;
  bool gone = GetModuleHandleW(FPath.c_str()) == nullptr;
  if (!freed) FLastError = "FreeLibrary failed";
  else if (!gone) FLastError = "the module is still loaded after FreeLibrary";
  return freed && gone;
}

TProgressProcW PluginHost::ProgressCallback() { return ProgressW; }
TLogProcW PluginHost::LogCallback() { return LogW; }
TRequestProcW PluginHost::RequestCallback() { return RequestW; }

// Null before Load or after Unload.
FARPROC PluginHost::Proc(const char* name) const {
  return FModule ? GetProcAddress(FModule, name) : nullptr;
}

// FsInitW and then FsSetDefaultParams run in one host-thread job, so the parameters always follow
// the init. The INI path is converted to ANSI into MAX_PATH bytes; a conversion that fails gives n
// <= 0.
bool PluginHost::Init(const std::wstring& defaultIniPath) {
  auto initW = Export<TFsInitWFn>("FsInitW");
  auto params = Export<TFsSetDefaultParamsFn>("FsSetDefaultParams");
  if (!initW || !params) {
    FLastError = "FsInitW or FsSetDefaultParams is not exported";
    return false;
  }
  TFsDefaultParams dps = {};
  dps.size = sizeof dps;
  dps.interfaceVersionLow = 0;
  dps.interfaceVersionHigh = 2;
  int n = WideCharToMultiByte(CP_ACP, 0, defaultIniPath.c_str(), -1, dps.defaultIniName,
                              MAX_PATH, nullptr, nullptr);
  if (n <= 0) {
    FLastError = "default INI path does not fit the host's record";
    return false;
  }
  int nr = FPluginNr;
  int r = OnHostThread([&] {
    int res = initW(nr, ProgressW, LogW, RequestW);
    params(&dps);
    return res;
  });
  if (r != 0) FLastError = "FsInitW returned " + std::to_string(r);
  return r == 0;
}

// Uses the same plug-in number as Init, so the ANSI callbacks reach this host's script.
bool PluginHost::InitAnsi() {
  auto init = Export<TFsInitFn>("FsInit");
  if (!init) {
    FLastError = "FsInit is not exported";
    return false;
  }
  int nr = FPluginNr;
  int r = OnHostThread([&] { return init(nr, ProgressA, LogA, RequestA); });
  if (r != 0) FLastError = "FsInit returned " + std::to_string(r);
  return r == 0;
}

// Sleeps on the caller's thread, then makes an empty round trip to show the host thread still
// takes jobs.
void PluginHost::Idle(uint32_t ms) {
  Sleep(ms);
  OnHostThread([] { return 0; });  // the host thread is still dispatching
}

uint64_t PluginHost::TimerTicks() const { return FTimerTicks.load(); }

// ---------------------------------------------------------------------------------------------

TempDir::TempDir() {
  // Process id, a counter shared by all instances and the tick count keep names apart; after 1000
  // failures FPath stays empty and the destructor removes nothing.
  static std::atomic<unsigned> counter{0};
  wchar_t base[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH, base);
  std::wstring root = (n > 0 && n <= MAX_PATH) ? std::wstring(base, n) : std::wstring(L".\\");
  if (root.back() != L'\\') root += L'\\';
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::wstring p = root + L"dolmen-host-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
    if (CreateDirectoryW(p.c_str(), nullptr)) {
      FPath = p;
      return;
    }
  }
}

namespace {
// Removes the tree depth-first, clearing attributes such as read-only before each delete; errors
// are ignored.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = dir + L"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(full.c_str());
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}
}  // namespace

TempDir::~TempDir() {
  if (!FPath.empty()) RemoveTree(FPath);
}

// CREATE_ALWAYS truncates an existing file; true only when every byte was written.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == bytes.size();
}

// Sorted, without "." and ".."; a missing folder gives an empty list.
std::vector<std::wstring> FolderEntries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring n = fd.cFileName;
    if (n != L"." && n != L"..") names.push_back(n);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// Shared read and write access lets a file another handle holds open be read; a missing file and
// an empty file both give an empty string.
std::string ReadFileBytes(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string r;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) r.append(buf, got);
  CloseHandle(h);
  return r;
}

}  // namespace testhost
