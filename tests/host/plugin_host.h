// The plug-in host: plays the file manager for one loaded plug-in DLL.
//
// The DLL is loaded, initialised and unloaded on a thread of the host's own that keeps
// dispatching window messages, as the file manager's main thread does (the plug-in's
// keep-alive timer runs only there). Exports are resolved by name and called either on that
// thread (marshalled, the caller waits) or on a worker thread. The progress, log and request
// callbacks record every call and answer from a script.
//
//   PluginHost host(PluginHost::BuiltPluginPath());
//   ASSERT_TRUE(host.Load()) << host.LastError();
//   host.Init(iniDir + L"\\plugins.ini");
//   auto getRoot = host.Export<TFsGetDefRootNameFn>("FsGetDefRootName");
//   char root[32] = {};
//   host.OnHostThread([&] { getRoot(root, sizeof root); });
//
// A call that does not come back within its time-out ends the whole process with a message
// (the plug-in may then still run code on the stuck thread, so nothing can be unloaded).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "frame/wfx_api.h"

namespace testhost {

// One call of a host callback, as the plug-in made it.
struct CallbackCall {
  enum Kind { Progress, Log, Request };
  Kind kind = Progress;
  int pluginNr = 0;
  int type = 0;        // log message type or request kind; 0 for progress
  std::wstring first;  // progress: source; log: text; request: title
  std::wstring second; // progress: target; request: text
  std::wstring given;  // request: text in the answer buffer on entry
  int percent = 0;     // progress only
  int maxLen = 0;      // request only
  int answer = 0;      // what the host answered
  DWORD threadId = 0;
  uint64_t tickMs = 0; // GetTickCount64 when the call came
};

// One scripted answer to a request callback.
struct RequestAnswer {
  bool ok = true;      // false: the user cancels
  std::wstring text;   // written into the plug-in's buffer (cut to its length)
  static RequestAnswer Text(std::wstring t) { return RequestAnswer{true, std::move(t)}; }
  static RequestAnswer Cancel() { return RequestAnswer{false, {}}; }
};

// Records callback calls and answers them from a script. Thread-safe: the plug-in may call
// back from any thread.
class CallbackScript {
 public:
  // From the n-th progress call on (1-based) the host answers "abort"; 0 never aborts.
  void AbortAtProgressCall(int n);
  // Progress calls that come at or after tickMs (GetTickCount64) are answered "abort".
  void AbortFromTick(uint64_t tickMs);
  // The n-th progress call (1-based) returns only after ms milliseconds, as a host that shows
  // a dialog or waits for a slow disk meanwhile. Several calls may be held.
  void HoldAtProgressCall(int n, uint32_t ms);
  // Runs f inside the n-th progress call, before it answers (to look at the world as the
  // plug-in leaves it at that moment).
  void AtProgressCall(int n, std::function<void()> f);
  // At the first progress call whose percent reaches `percent`, runs `action` before the
  // host answers (the plug-in waits for it meanwhile): a fault placed at a known point of a
  // copy. Once only; Clear drops it.
  void HoldAtPercent(int percent, std::function<void()> action);
  // Answers for the next request calls, in order. With none left a request is cancelled
  // and counted as unscripted.
  void AddRequestAnswer(RequestAnswer a);
  void Clear();

  std::vector<CallbackCall> Calls() const;
  std::vector<CallbackCall> Calls(CallbackCall::Kind kind) const;
  int UnscriptedRequests() const;

  // Called by the callback trampolines.
  int OnProgress(int pluginNr, const WCHAR* source, const WCHAR* target, int percent);
  void OnLog(int pluginNr, int type, const WCHAR* text);
  BOOL OnRequest(int pluginNr, int type, const WCHAR* title, const WCHAR* text, WCHAR* buffer,
                 int maxLen);

 private:
  mutable std::mutex FLock;
  std::vector<CallbackCall> FCalls;
  int FAbortAt = 0;
  uint64_t FAbortFromTick = 0;
  int FProgressCalls = 0;
  std::map<int, std::vector<std::function<void()>>> FAtProgress;
  int FHoldAt = -1;
  std::function<void()> FHold;
  std::deque<RequestAnswer> FAnswers;
  int FUnscripted = 0;
};

class PluginHost {
 public:
  // callTimeoutMs bounds every marshalled or worker call (see the header comment).
  explicit PluginHost(std::wstring dllPath, uint32_t callTimeoutMs = 120000);
  ~PluginHost();  // unloads (when loaded) and stops the host thread
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // The plug-in built next to the tests: DOLMEN_PLUGIN from the environment when set,
  // else the path compiled in by the build. Unix paths are given Wine's drive letter.
  static std::wstring BuiltPluginPath();

  // LoadLibraryW on the host thread. False with LastError() on failure.
  bool Load();
  // FreeLibrary on the host thread; true when the module is really gone afterwards.
  bool Unload();
  bool Loaded() const { return FModule != nullptr; }
  HMODULE Module() const { return FModule; }
  const std::wstring& Path() const { return FPath; }
  const std::string& LastError() const { return FLastError; }

  // The address of an export by name, or null.
  FARPROC Proc(const char* name) const;
  template <class Fn>
  Fn Export(const char* name) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(Proc(name)));
  }

  // The recording callbacks that Init hands to FsInitW (for a test that calls it itself).
  // They find the host by the plug-in number they are called with.
  static TProgressProcW ProgressCallback();
  static TLogProcW LogCallback();
  static TRequestProcW RequestCallback();

  // The plug-in number this host gives FsInit/FsInitW (unique per host object).
  int PluginNumber() const { return FPluginNr; }
  CallbackScript& Script() { return *FScript; }

  // On the host thread: FsSetDefaultParams with this default INI path (the plug-in keeps its
  // moosefs.ini beside it), then FsInitW with the recording callbacks. False when an export
  // is missing.
  bool Init(const std::wstring& defaultIniPath);
  // FsInit (ANSI) with the recording ANSI callbacks, on the host thread.
  bool InitAnsi();

  // Runs f on the host thread and returns its result (exceptions are passed on). Called on
  // the host thread itself (e.g. from a callback) it runs f at once.
  template <class F>
  auto OnHostThread(F f) -> decltype(f()) {
    if (GetCurrentThreadId() == FThreadId) return f();
    using R = decltype(f());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    std::future<R> fut = task->get_future();
    Post([task] { (*task)(); });
    WaitOrDie(fut, "call on the host thread");
    return fut.get();
  }

  // Runs f on a new worker thread (as the file manager's background copies do).
  template <class F>
  auto OnWorker(F f) -> decltype(f()) {
    using R = decltype(f());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    std::future<R> fut = task->get_future();
    std::thread t([task] { (*task)(); });
    WaitOrDie(fut, "call on a worker thread");
    t.join();
    return fut.get();
  }

  // Lets the host thread dispatch messages for ms milliseconds while the caller waits
  // (the plug-in's timer gets its ticks meanwhile; the host thread is never blocked).
  void Idle(uint32_t ms);

  DWORD HostThreadId() const { return FThreadId; }
  // Timer messages the host thread has dispatched so far (any timer of the thread).
  uint64_t TimerTicks() const;

 private:
  void Post(std::function<void()> job);
  void ThreadMain(std::promise<void>* ready);
  static LRESULT CALLBACK WndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
  template <class Fut>
  void WaitOrDie(Fut& fut, const char* what) {
    if (fut.wait_for(std::chrono::milliseconds(FCallTimeoutMs)) != std::future_status::ready)
      Die(what);
  }
  [[noreturn]] void Die(const char* what);

  std::wstring FPath;
  uint32_t FCallTimeoutMs;
  int FPluginNr;
  HMODULE FModule = nullptr;
  std::string FLastError;
  std::shared_ptr<CallbackScript> FScript;
  std::thread FThread;
  DWORD FThreadId = 0;
  HWND FWindow = nullptr;  // message-only window of the host thread
  mutable std::mutex FJobLock;
  std::deque<std::function<void()>> FJobs;
  std::atomic<uint64_t> FTimerTicks{0};
  std::atomic<DWORD> FPostError{0};  // the last failed post of a job, for Die's report
  // How the host thread's loop ended, for Die's report: GetMessageW's last result (0 for a
  // WM_QUIT, whose code is kept too, -1 with its error) and when; the host posts a WM_QUIT
  // only when it is destroyed.
  std::atomic<int> FLoopResult{1};
  std::atomic<uint64_t> FLoopEndTick{0};
  std::atomic<WPARAM> FQuitCode{0};
};

// A fresh folder under the temporary directory, removed with its files at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::wstring& Path() const { return FPath; }
  std::wstring File(const std::wstring& name) const { return FPath + L"\\" + name; }

 private:
  std::wstring FPath;
};

// Writes a file with these bytes (e.g. an INI file in plain ASCII); true on success.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
// Reads a whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);
// The names in a local folder ("." and ".." left out), sorted; empty when it cannot be read.
std::vector<std::wstring> FolderEntries(const std::wstring& folder);

}  // namespace testhost
