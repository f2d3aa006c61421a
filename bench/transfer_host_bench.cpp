// Transfer speed of dolmex.wfx64 under Wine against the test cluster, next to dd and cp
// through an mfsmount of its own (default options) in the same run: 1 GiB up and down at
// goal 1 and goal 2 (reads cold: the page cache is dropped first), 512 MiB uploaded right
// after the host wrote it (in the page cache), 1,000 files of 4 KiB each way, and the host
// process's peak memory after the 256 MiB and after the 1 GiB transfers.
//
//   scripts/with-cluster.sh bash -c 'scripts/wine-prefix.sh up $PWD/build/win64/wineprefix;
//     scripts/wine-run.sh build/win64/bench/transfer_host_bench.exe;
//     scripts/wine-prefix.sh down $PWD/build/win64/wineprefix'
//
// DOLMEN_BENCH_SMALL=1: the small files only (DOLMEN_BENCH_FILES=N: N files, 1000 unless
// given); DOLMEN_BENCH_QUICK=1: 1 GiB and the 512 MiB just written at goal 1 only
// (DOLMEN_BENCH_GOAL=2: at goal 2). DOLMEN_PLUGIN='Z:\some\dolmex.wfx64'
// loads another build of the plug-in: runs of two builds taken in turn compare them on the same
// machine state, which the ratios of runs far apart do not.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tcp.h"
#include "bench_util.h"
#include "plugin_host.h"
#include "session/mfs_client.h"
#include "unix_tools.h"

namespace {

using testhost::PluginHost;
using testhost::RunUnixShell;
using Clock = std::chrono::steady_clock;

using bench::Env;
using bench::Widen;
std::wstring Win(const std::string& unixPath) { return bench::WinePath(unixPath); }
double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs a shell command and returns the seconds it took, measured inside the shell.
double TimedShell(const std::string& cmd) {
  std::string out;
  if (!RunUnixShell("s=$(date +%s%N); " + cmd + " >/dev/null 2>&1; e=$(date +%s%N); echo $((e-s))",
                    1200000, &out))
    return -1;
  return std::strtod(out.c_str(), nullptr) / 1e9;
}
bool Shell(const std::string& cmd) {
  std::string out;
  return RunUnixShell(cmd, 1200000, &out);
}
void DropCaches() { Shell("sync; echo 3 > /proc/sys/vm/drop_caches"); }

double PeakMiB() {
  PROCESS_MEMORY_COUNTERS pmc = {};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  return double(pmc.PeakWorkingSetSize) / 1048576.0;
}

struct Bench {
  PluginHost* host;
  TFsPutFileWFn put;
  TFsGetFileWFn get;
  int Put(const std::wstring& local, const std::wstring& remote) {
    std::wstring l = local, r = remote;
    return host->OnWorker([&] { return put(&l[0], &r[0], kFsCopyFlagOverwrite); });
  }
  int Get(const std::wstring& remote, const std::wstring& local) {
    std::wstring l = local, r = remote;
    return host->OnWorker([&] { return get(&r[0], &l[0], kFsCopyFlagOverwrite, nullptr); });
  }
};

void Row(const char* what, double ours, double theirs, const char* unit) {
  std::printf("%-34s plug-in %9.1f %s   mfsmount %9.1f %s   ratio %5.2f\n", what, ours, unit,
              theirs, unit, theirs > 0 ? ours / theirs : 0.0);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const std::string master = Env("MFS_TEST_MASTER"), port = Env("MFS_TEST_PORT");
  if (master.empty() || !testhost::UnderWine()) {
    std::printf("run under Wine inside scripts/with-cluster.sh\n");
    return 1;
  }
  const std::string work = "/tmp/h11-bench-" + std::to_string(GetCurrentProcessId());
  const std::string mnt = work + "/mnt";
  if (!Shell("mkdir -p " + mnt + " " + work + "/small " + work + "/smallback " + work +
             "/smallcp && mfsmount -H " + master + " -P " + port + " " + mnt)) {
    std::printf("no mfsmount\n");
    return 1;
  }
  testhost::WriteFileBytes(Win(work + "/moosefs.ini"),
                           "[c]\r\nhost=" + master + "\r\nport=" + port + "\r\n");
  mfs::NetStartup();
  mfs::TMfsClient lib(false, nullptr);
  lib.SetHostPort(mfs::Utf8ToUtf16(master), mfs::Utf8ToUtf16(port));
  if (lib.Connect() != 0) {
    std::printf("no session with the master\n");
    Shell("umount " + mnt + "; rm -rf " + work);
    return 1;
  }
  const std::string tag = "bench-" + std::to_string(GetCurrentProcessId());
  for (int goal : {1, 2}) {
    uint32_t inode = 0;
    mfs::TUnixAttrs a;
    lib.MkDir(1, tag + "-g" + std::to_string(goal), 0, inode, a);
    lib.SetGoal(inode, uint8_t(goal));
  }

  PluginHost host(PluginHost::BuiltPluginPath());
  if (!host.Load() || !host.Init(Win(work + "/wincmd.ini"))) {
    std::printf("the plug-in did not load\n");
    Shell("umount " + mnt + "; rm -rf " + work);
    return 1;
  }
  Bench b{&host, host.Export<TFsPutFileWFn>("FsPutFileW"), host.Export<TFsGetFileWFn>("FsGetFileW")};
  std::printf("peak memory of the host process with the plug-in loaded, before any transfer: %.1f MiB\n",
              PeakMiB());

  struct Size {
    const char* name;
    uint64_t mib;
  };
  const Size sizes[] = {{"256 MiB", 256}, {"1 GiB", 1024}};
  // DOLMEN_BENCH_QUICK=1: the 1 GiB file at goal 1 only (DOLMEN_BENCH_GOAL=2: at goal 2);
  // DOLMEN_BENCH_SMALL=1: the small files only.
  const bool quick = !Env("DOLMEN_BENCH_QUICK").empty();
  const bool smallOnly = !Env("DOLMEN_BENCH_SMALL").empty();
  const int quickGoal = Env("DOLMEN_BENCH_GOAL") == "2" ? 2 : 1;  // of the quick run
  for (const Size& sz : sizes) {
    if (smallOnly) break;
    if (quick && sz.mib != 1024) continue;
    const std::string src = work + "/src-" + std::to_string(sz.mib);
    Shell("head -c " + std::to_string(sz.mib) + "M /dev/urandom > " + src);
    const double bytes = double(sz.mib) * 1048576.0;
    for (int goal : {1, 2}) {
      if (quick && goal != quickGoal) continue;
      const std::string dir = tag + "-g" + std::to_string(goal);
      const std::wstring remote = Widen("\\c\\" + dir + "\\up-" + std::to_string(sz.mib));
      DropCaches();
      auto t = Clock::now();
      int r = b.Put(Win(src), remote);
      const double up = Since(t);
      const double peakAfterUp = PeakMiB();
      DropCaches();
      const double ddUp = TimedShell("dd if=" + src + " of=" + mnt + "/" + dir + "/dd-" +
                                     std::to_string(sz.mib) + " bs=1M conv=fsync");
      DropCaches();
      t = Clock::now();
      int r2 = b.Get(Widen("\\c\\" + dir + "\\dd-" + std::to_string(sz.mib)), Win(work + "/down"));
      const double down = Since(t);
      DropCaches();
      const double ddDown = TimedShell("dd if=" + mnt + "/" + dir + "/up-" +
                                       std::to_string(sz.mib) + " of=" + work + "/dddown bs=1M");
      char what[64];
      std::snprintf(what, sizeof what, "%s upload, goal %d%s", sz.name, goal, r ? " (FAILED)" : "");
      Row(what, bytes / 1e6 / up, bytes / 1e6 / ddUp, "MB/s");
      std::printf("  peak memory so far: %.1f MiB after the upload, %.1f MiB after the download\n", peakAfterUp,
                  PeakMiB());
      std::snprintf(what, sizeof what, "%s download, goal %d%s", sz.name, goal, r2 ? " (FAILED)" : "");
      Row(what, bytes / 1e6 / down, bytes / 1e6 / ddDown, "MB/s");
      // Again, the file mfsmount has just read, so the chunk servers have its data in the page
      // cache: what is left is our own path (mfsmount's own second read would come from the
      // kernel's cache of the mount, no transfer at all). The local disk first writes back
      // what the runs before left dirty.
      Shell("sync");
      t = Clock::now();
      b.Get(Widen("\\c\\" + dir + "\\up-" + std::to_string(sz.mib)), Win(work + "/down"));
      std::printf("%s download, goal %d, chunk servers' data cached: plug-in %9.1f MB/s\n", sz.name, goal,
                  bytes / 1e6 / Since(t));
      Shell("rm -f " + work + "/down " + work + "/dddown");
    }
    std::printf("peak memory of the host process after the %s transfers: %.1f MiB\n", sz.name,
                PeakMiB());
    Shell("rm -f " + src);
  }

  // A file the host has just written, still in the page cache (no drop), uploaded at once:
  // what a user does with a file they just made. mfsmount's dd reads the same cached file.
  if (!smallOnly) {
    const std::string src = work + "/fresh-512";
    Shell("head -c 512M /dev/urandom > " + src);
    const double bytes = 512.0 * 1048576.0;
    for (int goal : {1, 2}) {
      if (quick && goal != quickGoal) continue;
      const std::string dir = tag + "-g" + std::to_string(goal);
      auto t = Clock::now();
      const int r = b.Put(Win(src), Widen("\\c\\" + dir + "\\fresh-512"));
      const double up = Since(t);
      const double ddUp = TimedShell("dd if=" + src + " of=" + mnt + "/" + dir + "/dd-fresh-512 bs=1M conv=fsync");
      char what[64];
      std::snprintf(what, sizeof what, "512 MiB just written, upload, goal %d%s", goal, r ? " (FAILED)" : "");
      Row(what, bytes / 1e6 / up, bytes / 1e6 / ddUp, "MB/s");
    }
    Shell("rm -f " + src);
  }

  if (quick) {
    host.Unload();
    Shell("umount " + mnt + "; rm -rf " + work);
    return 0;
  }
  // 1,000 files of 4 KiB each way, goal 1.
  const int files = Env("DOLMEN_BENCH_FILES").empty() ? 1000 : std::max(1, std::atoi(Env("DOLMEN_BENCH_FILES").c_str()));
  Shell("cd " + work + "/small && for i in $(seq 1 " + std::to_string(files) +
        "); do head -c 4096 /dev/urandom > f$i; done");
  const std::string dir = tag + "-g1";
  Shell("mkdir " + mnt + "/" + dir + "/small");
  auto t = Clock::now();
  int failed = host.OnWorker([&] {
    int f = 0;
    for (int i = 1; i <= files; ++i) {
      std::wstring l = Win(work + "/small/f" + std::to_string(i));
      std::wstring r = Widen("\\c\\" + dir + "\\small\\f" + std::to_string(i));
      f += b.put(&l[0], &r[0], kFsCopyFlagOverwrite) != 0;
    }
    return f;
  });
  const double smallUp = Since(t);
  const double cpUp = TimedShell("cp -r " + work + "/small " + mnt + "/" + dir + "/smallcp");
  DropCaches();
  t = Clock::now();
  failed += host.OnWorker([&] {
    int f = 0;
    for (int i = 1; i <= files; ++i) {
      std::wstring r = Widen("\\c\\" + dir + "\\smallcp\\f" + std::to_string(i));
      std::wstring l = Win(work + "/smallback/f" + std::to_string(i));
      f += b.get(&r[0], &l[0], kFsCopyFlagOverwrite, nullptr) != 0;
    }
    return f;
  });
  const double smallDown = Since(t);
  DropCaches();
  const double cpDown = TimedShell("cp -r " + mnt + "/" + dir + "/small " + work + "/smallcp/");
  const std::string upName = std::to_string(files) + " x 4 KiB upload" + (failed ? " (FAILURES)" : "");
  const std::string downName = std::to_string(files) + " x 4 KiB download";
  Row(upName.c_str(), files / smallUp, files / cpUp, "files/s");
  Row(downName.c_str(), files / smallDown, files / cpDown, "files/s");

  host.Unload();
  Shell("umount " + mnt + "; rm -rf " + work);
  return 0;
}
