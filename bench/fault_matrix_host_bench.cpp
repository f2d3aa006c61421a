// What a transfer through the deliverable leaves behind when the cluster fails under it: the
// fault matrix. 150 MB (DOLMEN_FAULT_MB) up (a new file and one that replaces another) and
// down, at goal 1 and 2; at 10, 50 and 99 % (the first progress call at or past it) one fault:
// chunk server 1 frozen (SIGSTOP) or killed (SIGKILL), the master restarted, or the master
// killed and started again 3 s later. Each case prints the call's result, any box, and what
// the user has afterwards (checked through mfsmount and the local file; shell commands here
// hold no double quote, which the test host's shell runner refuses):
//   whole       the call succeeded and every byte is right
//   clean       the call failed and every file is as it was before (no file under a new name)
//   DAMAGED     the call succeeded but the file is wrong
//   LEFT WRONG  the call failed and a wrong or partial file sits under the user's name
//
//   scripts/with-cluster.sh bash -c 'scripts/wine-prefix.sh up $PWD/build/win64/wineprefix;
//     scripts/wine-run.sh build/win64/bench/fault_matrix_host_bench.exe;
//     scripts/wine-prefix.sh down $PWD/build/win64/wineprefix'
// DOLMEN_FAULT_ONLY=<text> runs only the cases whose name holds the text (e.g. "up new g2");
// DOLMEN_FAULT_QUICK=1 leaves out the replacing uploads and the faults at 99 %.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "plugin_host.h"
#include "unix_tools.h"

namespace {

using testhost::PluginHost;
using testhost::RunUnixShell;

using bench::Env;
using bench::Widen;
std::wstring Win(const std::string& unixPath) { return bench::WinePath(unixPath); }
std::string Shell(const std::string& cmd) {
  std::string out;
  RunUnixShell(cmd, 600000, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += c < 128 ? char(c) : '?';
  return s;
}

// Closes every message box of this process, keeping its text (a box waits for the user).
class BoxCloser {
 public:
  BoxCloser() : FThread([this] { Run(); }) {}
  ~BoxCloser() {
    FStop = true;
    FThread.join();
  }
  std::string Take() {
    std::lock_guard<std::mutex> g(FLock);
    std::string s;
    s.swap(FSeen);
    return s;
  }

 private:
  static BOOL CALLBACK Child(HWND w, LPARAM p) {
    wchar_t cls[32] = {}, text[512] = {};
    GetClassNameW(w, cls, 32);
    if (lstrcmpiW(cls, L"Static") == 0 && GetWindowTextW(w, text, 512) > 0)
      *reinterpret_cast<std::wstring*>(p) += text;
    return TRUE;
  }
  static BOOL CALLBACK Top(HWND w, LPARAM p) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    wchar_t cls[32] = {};
    GetClassNameW(w, cls, 32);
    if (pid != GetCurrentProcessId() || lstrcmpW(cls, L"#32770") != 0 || !IsWindowVisible(w)) return TRUE;
    std::wstring text;
    EnumChildWindows(w, Child, LPARAM(&text));
    if (text.empty()) return TRUE;  // not drawn yet: next round
    auto* self = reinterpret_cast<BoxCloser*>(p);
    {
      std::lock_guard<std::mutex> g(self->FLock);
      self->FSeen += (self->FSeen.empty() ? "" : " | ") + Narrow(text);
    }
    PostMessageW(w, WM_COMMAND, IDOK, 0);
    return TRUE;
  }
  void Run() {
    while (!FStop) {
      EnumWindows(Top, LPARAM(this));
      Sleep(100);
    }
  }
  std::mutex FLock;
  std::string FSeen;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// The fault, fired from the progress callback once the copy reaches its point.
struct Fault {
  const char* name;
  const char* fire;     // shell, run while the plug-in waits in its progress callback
  const char* recover;  // shell, after the call returned
};

std::atomic<int> gFireAt{101};
std::atomic<bool> gFired{false};
std::string gFireCmd;
std::atomic<int> gLastPercent{0};

int WINAPI OnProgress(int, WCHAR*, WCHAR*, int percent) {
  gLastPercent = percent;
  if (!gFired && percent >= gFireAt) {
    gFired = true;
    Shell(gFireCmd);
  }
  return 0;
}
void WINAPI OnLog(int, int, WCHAR*) {}
BOOL WINAPI OnRequest(int, int, WCHAR*, WCHAR*, WCHAR*, int) { return FALSE; }

}  // namespace

int main() {
  const std::string master = Env("MFS_TEST_MASTER"), port = Env("MFS_TEST_PORT");
  const std::string dir = Env("MFS_TEST_CLUSTER_DIR");
  if (master.empty() || dir.empty() || !testhost::UnderWine()) {
    std::printf("run under Wine inside scripts/with-cluster.sh\n");
    return 1;
  }
  const std::string only = Env("DOLMEN_FAULT_ONLY");
  const bool quick = !Env("DOLMEN_FAULT_QUICK").empty();
  const int mb = Env("DOLMEN_FAULT_MB").empty() ? 150 : std::atoi(Env("DOLMEN_FAULT_MB").c_str());
  const std::string work = "/tmp/fault-matrix-" + std::to_string(GetCurrentProcessId());
  const std::string mnt = work + "/mnt";
  Shell("mkdir -p " + mnt + " && mfsmount -H " + master + " -P " + port + " " + mnt);
  if (Shell("mountpoint -q " + mnt + " && echo yes") != "yes") {
    std::printf("no mfsmount\n");
    return 1;
  }
  testhost::WriteFileBytes(Win(work + "/moosefs.ini"), "[c]\r\nhost=" + master + "\r\nport=" + port + "\r\n");
  const std::string tag = "faults-" + std::to_string(GetCurrentProcessId());
  for (int goal : {1, 2}) {
    const std::string d = mnt + "/" + tag + "-g" + std::to_string(goal);
    Shell("mkdir -p " + d + " && mfssetgoal " + std::to_string(goal) + " " + d + " >/dev/null && mfssettrashtime 0 " +
          d + " >/dev/null");
  }
  const std::string src = work + "/src", old = work + "/old";
  Shell("head -c " + std::to_string(mb) + "M /dev/urandom > " + src + "; head -c " + std::to_string(mb / 3) +
        "M /dev/urandom > " + old);

  PluginHost host(PluginHost::BuiltPluginPath(), 600000);
  if (!host.Load() || !host.Init(Win(work + "/wincmd.ini"))) return 1;
  auto initW = host.Export<TFsInitWFn>("FsInitW");
  host.OnHostThread([&] { initW(host.PluginNumber(), OnProgress, OnLog, OnRequest); });
  auto put = host.Export<TFsPutFileWFn>("FsPutFileW");
  auto get = host.Export<TFsGetFileWFn>("FsGetFileW");
  BoxCloser boxes;

  // The cluster script's own commands: they act on this cluster's daemons only, and start
  // them without this program's descriptors.
  const std::string script = Env("MFS_TEST_CLUSTER_SCRIPT") + " ";
  const std::string freeze = script + "cs-freeze 1", thaw = script + "cs-thaw 1";
  const std::string kill = script + "cs-kill 1", startCs1 = script + "cs-start 1";
  const std::string restart = script + "master-restart", startMaster = script + "master-start";
  const std::string masterKill = script + "master-kill; (sleep 3; " + startMaster + ") >/dev/null 2>&1 &";
  // Both chunk servers listed with their disks (a server that has not reported them shows
  // a total of 0).
  const std::string readyCs = "mfscli -H " + master + " -P " + port +
                              " -SCS 2>/dev/null | awk -F'\\t' '$1 ~ /^chunk servers:$/ && $11+0>0 {n++} END {print n+0}'";
  const std::string waitCs = "for i in $(seq 300); do [ $(" + readyCs + ") -ge 2 ] && break; sleep 0.1; done";
  struct Case {
    std::string name, fire, recover;
  };
  const Case faults[] = {
      {"cs1 frozen", freeze, thaw},
      {"cs1 killed", kill, startCs1 + "; " + waitCs},
      {"master restarted", restart, startMaster + "; " + waitCs},
      {"master killed", masterKill, "sleep 4; " + startMaster + "; " + waitCs},
  };

  std::printf("%-34s %6s  %-11s %s\n", "case", "result", "outcome", "boxes");
  for (const char* way : {"up new", "up replace", "down"}) {
    for (int goal : {1, 2}) {
      for (const Case& f : faults) {
        for (int at : {10, 50, 99}) {
          char name[96];
          std::snprintf(name, sizeof name, "%s g%d %s at %d%%", way, goal, f.name.c_str(), at);
          if (!only.empty() && std::string(name).find(only) == std::string::npos) continue;
          if (quick && (at == 99 || std::string(way) == "up replace")) continue;
          const std::string rdir = tag + "-g" + std::to_string(goal);
          const std::string file = "f" + std::to_string(GetTickCount());
          const std::string onMount = mnt + "/" + rdir + "/" + file;
          const std::wstring remote = Widen("\\c\\" + rdir + "\\" + file);
          const std::string local = work + "/down-" + file;
          const bool up = way[0] == 'u', replace = std::string(way) == "up replace";
          // Downloads read a file written before, uploads may replace one.
          if (!up) Shell("cp " + src + " " + onMount);
          if (replace) Shell("cp " + old + " " + onMount);
          gFireCmd = f.fire;
          gFired = false;
          gFireAt = at;
          const DWORD t0 = GetTickCount();
          int r = host.OnWorker([&] {
            std::wstring l = Win(up ? src : local), rr = remote;
            return up ? put(&l[0], &rr[0], kFsCopyFlagOverwrite) : get(&rr[0], &l[0], 0, nullptr);
          });
          const double secs = (GetTickCount() - t0) / 1000.0;
          Sleep(300);
          const std::string seen = boxes.Take();
          Shell(f.recover);
          if (Shell(waitCs + "; " + readyCs) != "2") {
            std::printf("%s: the cluster did not come back; stopping\n", name);
            break;
          }
          std::string outcome;
          if (up) {
            const std::string same = Shell("cmp -s " + src + " " + onMount + " && echo same");
            const std::string kept = replace ? Shell("cmp -s " + old + " " + onMount + " && echo same") : "";
            const bool absent = Shell("[ -e " + onMount + " ] || echo absent") == "absent";
            if (r == 0) outcome = same == "same" ? "whole" : "DAMAGED";
            else outcome = (replace ? kept == "same" : absent) ? "clean" : "LEFT WRONG";
          } else {
            const std::string same = Shell("cmp -s " + src + " " + local + " && echo same");
            const bool absent = Shell("[ -e " + local + " ] || echo absent") == "absent";
            if (r == 0) outcome = same == "same" ? "whole" : "DAMAGED";
            else outcome = absent ? "clean" : "LEFT WRONG";
          }
          std::printf("%-34s %6d  %-11s %s%s(%.1f s%s)\n", name, r, outcome.c_str(), seen.c_str(),
                      seen.empty() ? "" : " ", secs, gFired ? "" : ", fault not fired");
          std::fflush(stdout);
          Shell("rm -f " + onMount + " " + local + "; rm -f " + mnt + "/" + rdir + "/.~dolmen*");
        }
      }
    }
  }
  host.Unload();
  Shell("umount " + mnt + "; rm -rf " + work);
  return 0;
}
