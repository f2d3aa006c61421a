#include "robot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "unix_tools.h"

namespace testhost {

namespace {

constexpr UINT kSweepMs = 20;            // how often the robot looks for windows
constexpr UINT kSendTimeoutMs = 5000;    // a dialog thread that does not answer is hung
constexpr uint64_t kStayOpenMs = 3000;   // a pressed window still open after this is stuck
constexpr DWORD kAfterCloseMs = 50;      // lets a closed window go before the next look
// A box still being built (a slow machine, 32-bit Wine under qemu) may show before it has a
// caption or any text; it is looked at again until it has one, or this long.
constexpr uint64_t kBlankGraceMs = 3000;

std::wstring ClassOf(HWND w) {
  wchar_t buf[256] = {};
  int n = GetClassNameW(w, buf, 255);
  return std::wstring(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Window text through WM_GETTEXT with a time-out, so a hung dialog thread cannot hang us.
std::wstring TextOf(HWND w) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &len))
    return {};
  std::wstring s(static_cast<size_t>(len) + 1, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(&s[0]),
                           SMTO_ABORTIFHUNG, kSendTimeoutMs, &got))
    return {};
  s.resize(std::min<size_t>(static_cast<size_t>(got), s.size() - 1));
  return s;
}

std::wstring WithoutAmpersands(const std::wstring& s) {
  std::wstring r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'&' && i + 1 < s.size()) {
      ++i;  // "&&" stands for one "&"
    }
    r += s[i];
  }
  return r;
}

BOOL CALLBACK CollectChild(HWND c, LPARAM p) {
  auto* out = reinterpret_cast<std::vector<HWND>*>(p);
  out->push_back(c);
  return TRUE;
}

std::vector<HWND> ChildrenOf(HWND w) {
  std::vector<HWND> kids;
  EnumChildWindows(w, CollectChild, reinterpret_cast<LPARAM>(&kids));
  return kids;
}

bool IsStatic(const std::wstring& cls) { return _wcsicmp(cls.c_str(), L"Static") == 0; }
bool IsButton(const std::wstring& cls) { return _wcsicmp(cls.c_str(), L"Button") == 0; }

struct FindCtx {
  std::vector<HWND> found;
};

BOOL CALLBACK CollectOwnDialog(HWND w, LPARAM p) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == GetCurrentProcessId() && ClassOf(w) == L"#32770")
    reinterpret_cast<FindCtx*>(p)->found.push_back(w);
  return TRUE;
}

BOOL CALLBACK CollectOwnWindow(HWND w, LPARAM p) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == GetCurrentProcessId()) reinterpret_cast<FindCtx*>(p)->found.push_back(w);
  return TRUE;
}

// Every top-level window of this process as the robot sees it, for a time-out's report: a box
// that was made but stayed hidden or disabled shows here.
std::string OwnWindows() {
  FindCtx ctx;
  EnumWindows(CollectOwnWindow, reinterpret_cast<LPARAM>(&ctx));
  std::string r;
  for (HWND w : ctx.found) {
    r += (r.empty() ? "" : "; ") + Narrow(ClassOf(w)) + " \"" + Narrow(TextOf(w)) + "\" thread " +
         std::to_string(GetWindowThreadProcessId(w, nullptr)) + (IsWindowVisible(w) ? "" : " hidden") +
         (IsWindowEnabled(w) ? "" : " disabled");
  }
  return r.empty() ? "none" : r;
}

std::string ControlName(const ControlRef& c) {
  if (c.id != 0) return "control id " + std::to_string(c.id);
  return "control \"" + Narrow(c.text) + "\"";
}

HWND FindControl(HWND dlg, const ControlRef& ref) {
  if (ref.id != 0) return GetDlgItem(dlg, ref.id);
  for (HWND c : ChildrenOf(dlg)) {
    if (WithoutAmpersands(TextOf(c)) == WithoutAmpersands(ref.text)) return c;
  }
  return nullptr;
}

std::string Describe(const SeenWindow& s) {
  std::string r = "caption \"" + Narrow(s.caption) + "\"";
  for (const auto& t : s.texts) r += ", text \"" + Narrow(t) + "\"";
  return r;
}

// Under Wine with no window manager (Xvfb), every closing window waits about 2 s for the
// manager's answer; windows that Wine does not hand to a manager close at once. Wine reads
// the setting when the process first talks to the display, and a process that creates the
// value itself cannot show windows at all (measured: error 1400). So when the value is new,
// this process runs itself again and ends with the child's exit code; the child finds it set.
DWORD RunSelfAgain() {
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::wstring cmd = GetCommandLineW();
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return 1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

struct WineUnmanagedWindows {
  WineUnmanagedWindows() {
    if (!UnderWine()) return;
    static const wchar_t kNo[] = L"N";
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\X11 Driver", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    wchar_t value[8] = {};
    DWORD type = 0, size = sizeof value - sizeof(wchar_t);
    bool set = RegQueryValueExW(key, L"Managed", nullptr, &type, reinterpret_cast<BYTE*>(value),
                                &size) == ERROR_SUCCESS &&
               type == REG_SZ && value[0] == L'N' && value[1] == 0;
    bool written = !set && RegSetValueExW(key, L"Managed", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(kNo),
                                          sizeof kNo) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (written) ExitProcess(RunSelfAgain());
  }
} gWineUnmanagedWindows;

// Closing a window the script did not want: Cancel first; a box without one (Yes/No) takes
// its first button; WM_CLOSE last.
void TryClose(HWND w, const SeenWindow& s, int attempt) {
  if (attempt == 0) {
    PostMessageW(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return;
  }
  for (const auto& c : s.controls) {
    if (IsButton(c.className) && c.id != 0 &&
        (c.style & BS_TYPEMASK) <= BS_DEFPUSHBUTTON) {
      PostMessageW(w, WM_COMMAND, MAKEWPARAM(c.id, BN_CLICKED), 0);
      break;
    }
  }
  if (attempt > 1) PostMessageW(w, WM_CLOSE, 0, 0);
}

}  // namespace

std::string Narrow(const std::wstring& s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string r(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &r[0], n, nullptr,
                        nullptr);
  return r;
}

SeenWindow DescribeWindow(HWND w) {
  SeenWindow s;
  s.caption = TextOf(w);
  for (HWND c : ChildrenOf(w)) {
    SeenControl sc;
    sc.id = GetDlgCtrlID(c);
    sc.className = ClassOf(c);
    sc.text = TextOf(c);
    sc.style = GetWindowLongW(c, GWL_STYLE);
    if (IsStatic(sc.className) && !sc.text.empty()) s.texts.push_back(sc.text);
    s.controls.push_back(std::move(sc));
  }
  return s;
}

namespace {
bool IsBlank(HWND w) {
  const SeenWindow s = DescribeWindow(w);
  return s.caption.empty() && s.texts.empty();
}
}  // namespace

bool HaveDisplay() {
  // Under Wine windows need an X display (without one MessageBoxW fails at once, though the
  // screen metrics still look fine); Windows always has one.
  if (!UnderWine()) return true;
  wchar_t display[256] = {};
  DWORD n = GetEnvironmentVariableW(L"DISPLAY", display, 256);
  return n > 0 && n < 256;
}

std::unique_ptr<Robot> RobotIfDisplay(uint32_t stepTimeoutMs) {
  if (HaveDisplay()) return std::make_unique<Robot>(stepTimeoutMs);
  if (::mfs::test::InCi()) ADD_FAILURE() << "no display: the boxes are not checked (in CI: a failure)";
  return nullptr;
}

RobotStep RobotStep::Box(std::wstring caption, std::wstring text, int button) {
  RobotStep s;
  s.caption = std::move(caption);
  s.matchText = true;
  s.text = std::move(text);
  s.press = ControlRef::Id(button);
  return s;
}

RobotStep RobotStep::Dialog(std::wstring caption, ControlRef press) {
  RobotStep s;
  s.caption = std::move(caption);
  s.press = std::move(press);
  return s;
}

RobotStep& RobotStep::Fill(ControlRef c, std::wstring value) {
  fills.emplace_back(std::move(c), std::move(value));
  return *this;
}

RobotStep& RobotStep::Check(ControlRef c, bool on) {
  checks.emplace_back(std::move(c), on);
  return *this;
}

RobotStep& RobotStep::Press(ControlRef c) {
  press = std::move(c);
  return *this;
}

RobotStep& RobotStep::Inspect(std::function<void(HWND, const SeenWindow&)> f) {
  inspect = std::move(f);
  return *this;
}

Robot::Robot(uint32_t stepTimeoutMs, bool start) : FStepTimeoutMs(stepTimeoutMs) {
  FThread = std::thread([this] { Run(); });
  if (start) Start();
}

Robot::~Robot() {
  {
    std::lock_guard<std::mutex> g(FLock);
    for (size_t i = FNext; i < FSteps.size(); ++i)
      FFailures.push_back("never handled: window with caption \"" + Narrow(FSteps[i].caption) + "\"");
    FStop = true;
  }
  FChanged.notify_all();
  if (FThread.joinable()) FThread.join();
  for (size_t i = FReported; i < FFailures.size(); ++i) ADD_FAILURE() << "robot: " << FFailures[i];
}

Robot& Robot::Expect(RobotStep step) {
  std::lock_guard<std::mutex> g(FLock);
  if (FNext == FSteps.size() && FStarted) FStepDeadline = GetTickCount64() + FStepTimeoutMs;
  FSteps.push_back(std::move(step));
  return *this;
}

void Robot::Start() {
  std::lock_guard<std::mutex> g(FLock);
  if (FStarted) return;
  FStarted = true;
  FStepDeadline = GetTickCount64() + FStepTimeoutMs;
  FChanged.notify_all();
}

bool Robot::Finish() {
  std::unique_lock<std::mutex> g(FLock);
  if (!FStarted) {
    FStarted = true;
    FStepDeadline = GetTickCount64() + FStepTimeoutMs;
  }
  // The robot thread records a time-out as a failure and moves on, so this wait ends.
  FChanged.wait(g, [this] { return FNext >= FSteps.size() || FStop; });
  // Two more full sweeps of the robot thread: a stray window that is already up is caught.
  uint64_t target = FSweeps + 2;
  FChanged.wait(g, [&] { return FSweeps >= target || FStop; });
  bool ok = FFailures.empty();
  FReported = FFailures.size();
  return ok;
}

std::vector<std::string> Robot::Failures() const {
  std::lock_guard<std::mutex> g(FLock);
  return FFailures;
}

std::string Robot::Report() const {
  std::lock_guard<std::mutex> g(FLock);
  std::string r;
  for (const auto& f : FFailures) r += "robot: " + f + "\n";
  if (r.empty()) r = "robot: no failures\n";
  return r;
}

std::vector<SeenWindow> Robot::Seen() const {
  std::lock_guard<std::mutex> g(FLock);
  return FSeen;
}

size_t Robot::StepsDone() const {
  std::lock_guard<std::mutex> g(FLock);
  return FNext;
}

void Robot::Fail(std::string msg) {
  std::lock_guard<std::mutex> g(FLock);
  FFailures.push_back(std::move(msg));
}

void Robot::Run() {
  std::unique_lock<std::mutex> g(FLock);
  while (!FStop) {
    FChanged.wait_for(g, std::chrono::milliseconds(kSweepMs));
    if (FStop) break;
    if (!FStarted) continue;
    g.unlock();
    Sweep();
    g.lock();
    ++FSweeps;
    FChanged.notify_all();
    if (FNext < FSteps.size() && GetTickCount64() > FStepDeadline) {
      FFailures.push_back("time-out: no window with caption \"" + Narrow(FSteps[FNext].caption) +
                          "\" within " + std::to_string(FStepTimeoutMs) + " ms" +
                          (HaveDisplay() ? "" : " (no display: run under xvfb-run -a)") +
                          "; top-level windows of this process: " + OwnWindows());
      ++FNext;
      FStepDeadline = GetTickCount64() + FStepTimeoutMs;
      FChanged.notify_all();
    }
  }
  g.unlock();
  // Nothing may outlive the test: close what is still open and count it as unexpected.
  for (int round = 0; round < 20; ++round) {
    FindCtx ctx;
    EnumWindows(CollectOwnDialog, reinterpret_cast<LPARAM>(&ctx));
    bool any = false;
    for (HWND w : ctx.found) {
      if (!IsWindowVisible(w)) continue;
      any = true;
      SeenWindow seen = DescribeWindow(w);
      if (round == 0) Fail("window still open at the end: " + Describe(seen));
      TryClose(w, seen, round / 5);
    }
    if (!any) break;
    Sleep(100);
  }
}

// One pass: forget windows that are gone, then act on every visible, enabled dialog.
void Robot::Sweep() {
  FindCtx ctx;
  EnumWindows(CollectOwnDialog, reinterpret_cast<LPARAM>(&ctx));
  auto& lastAction = FLastAction;
  {
    std::lock_guard<std::mutex> g(FLock);
    for (auto it = FHandled.begin(); it != FHandled.end();) {
      if (!IsWindow(*it)) {
        lastAction.erase(*it);
        it = FHandled.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto it = FFirstBlank.begin(); it != FFirstBlank.end();) it = IsWindow(it->first) ? std::next(it) : FFirstBlank.erase(it);
  for (HWND w : ctx.found) {
    if (!IsWindowVisible(w) || !IsWindowEnabled(w)) continue;  // a modal box above disables it
    bool handled;
    {
      std::lock_guard<std::mutex> g(FLock);
      handled = FHandled.count(w) != 0;
    }
    uint64_t now = GetTickCount64();
    if (!handled && IsBlank(w)) {
      const uint64_t first = FFirstBlank.emplace(w, now).first->second;
      if (now - first < kBlankGraceMs) continue;
    }
    if (handled) {
      auto it = lastAction.find(w);
      if (it != lastAction.end() && now - it->second < kStayOpenMs) continue;
    }
    HandleWindow(w);
    lastAction[w] = GetTickCount64();
  }
}

bool Robot::StepMatches(const RobotStep& s, const SeenWindow& seen) const {
  if (seen.caption != s.caption) return false;
  if (!s.matchText) return true;
  return std::find(seen.texts.begin(), seen.texts.end(), s.text) != seen.texts.end();
}

void Robot::HandleWindow(HWND w) {
  SeenWindow seen = DescribeWindow(w);
  if (!IsWindow(w)) return;  // closed while we looked
  RobotStep step;
  bool match = false;
  bool again;
  {
    std::lock_guard<std::mutex> g(FLock);
    again = FHandled.count(w) != 0;
    if (FNext < FSteps.size() && StepMatches(FSteps[FNext], seen)) {
      step = FSteps[FNext];
      match = true;
    }
    seen.expected = match;
    if (!again || match) FSeen.push_back(seen);
    FHandled.insert(w);
  }
  if (match) {
    Act(w, step, seen);
    std::lock_guard<std::mutex> g(FLock);
    ++FNext;
    FStepDeadline = GetTickCount64() + FStepTimeoutMs;
    FChanged.notify_all();
    return;
  }
  std::string what;
  {
    std::lock_guard<std::mutex> g(FLock);
    what = FNext < FSteps.size()
               ? " (expected caption \"" + Narrow(FSteps[FNext].caption) + "\"" +
                     (FSteps[FNext].matchText ? ", text \"" + Narrow(FSteps[FNext].text) + "\"" : "") +
                     ")"
               : " (no window expected)";
  }
  Fail((again ? "window stayed open: " : "unexpected window: ") + Describe(seen) + what);
  TryClose(w, seen, again ? 2 : 0);
  Sleep(kAfterCloseMs);
}

void Robot::Act(HWND w, const RobotStep& s, const SeenWindow& seen) {
  bool ok = true;
  for (const auto& f : s.fills) {
    HWND c = FindControl(w, f.first);
    DWORD_PTR r = 0;
    if (!c || !SendMessageTimeoutW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(f.second.c_str()),
                                   SMTO_ABORTIFHUNG, kSendTimeoutMs, &r)) {
      Fail("cannot fill " + ControlName(f.first) + " in " + Describe(seen));
      ok = false;
    }
  }
  for (const auto& ch : s.checks) {
    HWND c = FindControl(w, ch.first);
    if (!c) {
      Fail("no " + ControlName(ch.first) + " to check in " + Describe(seen));
      ok = false;
      continue;
    }
    DWORD_PTR state = 0;
    SendMessageTimeoutW(c, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &state);
    if ((state == BST_CHECKED) != ch.second) {
      // A click runs the dialog's own reaction (radio groups, enabling other fields).
      DWORD_PTR r = 0;
      SendMessageTimeoutW(c, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r);
      SendMessageTimeoutW(c, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &state);
      if ((state == BST_CHECKED) != ch.second) {
        SendMessageTimeoutW(c, BM_SETCHECK, ch.second ? BST_CHECKED : BST_UNCHECKED, 0,
                            SMTO_ABORTIFHUNG, kSendTimeoutMs, &r);
        PostMessageW(w, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c), BN_CLICKED),
                     reinterpret_cast<LPARAM>(c));
      }
    }
  }
  if (s.inspect) s.inspect(w, seen);
  HWND b = FindControl(w, s.press);
  if (!b) {
    Fail("no " + ControlName(s.press) + " to press in " + Describe(seen));
    ok = false;
  }
  if (!ok) {
    PostMessageW(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return;
  }
  PostMessageW(w, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(b), BN_CLICKED), reinterpret_cast<LPARAM>(b));
}

}  // namespace testhost
