// Listing speed of the plug-in: FsFindFirstW/FsFindNextW over a folder of 10,000 entries
// through the test host and the deliverable under Wine, next to the client library's own
// listing (GetDirPlus with every entry decoded) and to `ls -l` through an mfsmount mounted
// with its default options, in one run. Prints the best and the median of several rounds.
// A Windows program (win64 preset); run it under Wine inside the test cluster:
//
//   scripts/with-cluster.sh bash -c 'scripts/wine-prefix.sh up $PWD/build/win64/wineprefix;
//     WINEPREFIX=$PWD/build/win64/wineprefix xvfb-run -a /usr/lib/wine/wine64
//     build/win64/bench/listing_host_bench.exe [entries] [rounds];
//     scripts/wine-prefix.sh down $PWD/build/win64/wineprefix'
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/tcp.h"
#include "plugin_host.h"
#include "robot.h"
#include "session/mfs_client.h"
#include "unix_tools.h"

namespace {

using bench::Clock;
using bench::Ms;

using bench::Figures;
using bench::Summary;

long LibraryListing(mfs::TMfsClient& c, uint32_t inode) {
  mfs::TMfsPkt pkt;
  c.PacketInit(pkt);
  const uint8_t* d = nullptr;
  uint32_t n = 0;
  long count = -1;
  if (c.GetDirPlus(pkt, inode, d, n, true) == 0) {
    count = 0;
    uint32_t ino;
    mfs::TMfsName name;
    mfs::TUnixAttrs attrs;
    while (mfs::TMfsClient::GetDirPlusItem(d, n, ino, name, attrs) == 0) ++count;
  }
  c.PacketFree(pkt);
  return count;
}

// `ls -l` timed inside the shell (the start of a Unix program from Wine is not counted);
// milliseconds, or a negative value on failure.
double LsMs(const std::string& dir) {
  std::string out;
  if (!testhost::RunUnixShell("s=$(date +%s%N); ls -l " + dir + " >/dev/null || exit 1;"
                              " e=$(date +%s%N); echo $((e - s))",
                              300000, &out))
    return -1;
  return std::atof(out.c_str()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const long entries = argc > 1 ? std::atol(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const bench::TestCluster cluster;
  if (!cluster.ok() || entries < 1 || !testhost::UnderWine()) {
    std::fprintf(stderr, "run under Wine inside the test cluster (see the header)\n");
    return 2;
  }
  mfs::NetStartup();
  mfs::TMfsClient c(true, nullptr);
  cluster.Aim(c);
  if (c.Connect() != 0) {
    std::fprintf(stderr, "cannot register with %s:%s\n", cluster.master.c_str(), cluster.port.c_str());
    return 1;
  }
  const std::string dir = "listing-bench-" + std::to_string(GetCurrentProcessId()) + "-" +
                          std::to_string(mfs::TickCount());
  uint32_t dirInode = 0, inode = 0;
  mfs::TUnixAttrs attrs;
  if (c.MkDir(1, dir, 0, dirInode, attrs) != 0) return 1;
  for (long i = 0; i < entries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "entry-%06ld.dat", i);
    if (c.MkNod(dirInode, name, 'f', 0644, 0, inode, attrs) != 0) {
      std::fprintf(stderr, "cannot create %s\n", name);
      return 1;
    }
  }

  // The deliverable, set up as the file manager does, with one connection to the cluster.
  testhost::TempDir iniDir;
  testhost::WriteFileBytes(iniDir.File(L"moosefs.ini"),
                           "[bench]\r\nhost=" + cluster.master + "\r\nport=" + cluster.port + "\r\n");
  testhost::Robot robot;  // an error box would be a failure of the run
  testhost::PluginHost host(testhost::PluginHost::BuiltPluginPath());
  if (!host.Load() || !host.Init(iniDir.File(L"wincmd.ini"))) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n", host.LastError().c_str());
    return 1;
  }
  auto findFirst = host.Export<TFsFindFirstWFn>("FsFindFirstW");
  auto findNext = host.Export<TFsFindNextWFn>("FsFindNextW");
  auto findClose = host.Export<TFsFindCloseFn>("FsFindClose");
  const std::wstring hostPath = L"\\bench\\" + std::wstring(dir.begin(), dir.end());
  auto dllListing = [&]() -> long {
    return host.OnHostThread([&]() -> long {
      WIN32_FIND_DATAW fd;
      std::wstring p = hostPath;
      HANDLE h = findFirst(p.data(), &fd);
      if (h == INVALID_HANDLE_VALUE) return -1;
      long n = 0;
      while (findNext(h, &fd)) ++n;
      findClose(h);
      return n;
    });
  };

  // mfsmount with its default options (caches on), mounted for this run only.
  const std::string mnt = "/tmp/listing-bench-mnt-" + std::to_string(GetCurrentProcessId());
  std::string out;
  if (!testhost::RunUnixShell("mkdir -p " + mnt + " && mfsmount -H " + cluster.master + " -P " +
                                  cluster.port + " " + mnt + " >/dev/null 2>&1 && echo mounted",
                              60000, &out) ||
      out.find("mounted") == std::string::npos) {
    std::fprintf(stderr, "cannot mount with mfsmount: %s\n", out.c_str());
    return 1;
  }

  std::vector<double> lib, dll, ls;
  for (int r = 0; r < rounds; ++r) {
    auto a = Clock::now();
    const long nl = LibraryListing(c, dirInode);
    lib.push_back(Ms(a, Clock::now()));
    a = Clock::now();
    const long nd = dllListing();
    dll.push_back(Ms(a, Clock::now()));
    const double l = LsMs(mnt + "/" + dir);
    if (nl != entries + 2 || nd != entries || l < 0) {
      std::fprintf(stderr, "round %d: library %ld, plug-in %ld entries, ls %.1f\n", r, nl, nd, l);
      return 1;
    }
    ls.push_back(l);
  }
  testhost::RunUnixShell("umount " + mnt + "; rmdir " + mnt, 60000, nullptr);
  host.Unload();
  const Figures fl = Summary(lib), fd = Summary(dll), fs = Summary(ls);
  std::printf("listing of %ld entries, %d rounds:\n", entries, rounds);
  std::printf("  plug-in FsFindFirstW/FsFindNextW : best %9.2f ms   median %9.2f ms\n", fd.best, fd.median);
  std::printf("  client library GetDirPlus        : best %9.2f ms   median %9.2f ms\n", fl.best, fl.median);
  std::printf("  ls -l via mfsmount (defaults)    : best %9.2f ms   median %9.2f ms\n", fs.best, fs.median);
  std::printf("  plug-in / ls -l (medians):  %.4f  (goal: at most 0.02)\n", fd.median / fs.median);
  std::printf("  plug-in / library (medians): %.2f  (goal: at most 3)\n", fd.median / fl.median);
  const bool robotOk = robot.Finish();
  if (!robotOk) std::fprintf(stderr, "%s\n", robot.Report().c_str());
  c.Close();
  mfs::NetCleanup();
  return robotOk ? 0 : 1;
}
