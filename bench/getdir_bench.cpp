// Listing speed against the test cluster: a folder of 10,000 entries listed through
// GetDirPlus with every entry decoded, next to `ls -l` of the same folder through mfsmount,
// in one run. Prints the best and the median of several rounds for each.
//
//   scripts/with-cluster.sh build/bench/bench/getdir_bench [entries] [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/platform.h"
#include "platform/tcp.h"
#include "session/mfs_client.h"

namespace {

using bench::Clock;
using bench::Ms;
using mfs::TMfsClient;

using bench::Figures;
using bench::Summary;

// One listing with every entry decoded; returns the number of entries, -1 on failure.
long ListOnce(TMfsClient& c, uint32_t inode, uint64_t& bytes) {
  mfs::TMfsPkt pkt;
  c.PacketInit(pkt);
  const uint8_t* d = nullptr;
  uint32_t n = 0;
  long count = -1;
  const int32_t r = c.GetDirPlus(pkt, inode, d, n, true);
  if (r != 0) std::fprintf(stderr, "GetDirPlus: %d\n", r);
  if (r == 0) {
    bytes = n;
    count = 0;
    uint32_t ino;
    mfs::TMfsName name;
    mfs::TUnixAttrs attrs;
    while (TMfsClient::GetDirPlusItem(d, n, ino, name, attrs) == 0) ++count;
  }
  c.PacketFree(pkt);
  return count;
}

// Errors of the session go to standard error.
class StderrLogger : public mfs::TMfsLogger {
 public:
  StderrLogger() : TMfsLogger(mfs::MFS_LOG_WARN, nullptr) {}
 protected:
  void WriteLine(const std::u16string& line) override {
    std::fprintf(stderr, "%s\n", mfs::Utf16ToUtf8(line).c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const long entries = argc > 1 ? std::atol(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const bench::TestCluster cluster;
  if (!cluster.ok() || entries < 1) {
    std::fprintf(stderr, "run inside the test cluster: scripts/with-cluster.sh %s [entries] [rounds]\n",
                 argv[0]);
    return 2;
  }
  mfs::NetStartup();
  StderrLogger logger;
  // The keep-alive thread holds the session while `ls -l` runs (that takes longer than the
  // master's idle limit for a large folder).
  TMfsClient c(true, &logger);
  cluster.Aim(c);
  if (c.Connect() != 0) {
    std::fprintf(stderr, "cannot register with %s:%s\n", cluster.master.c_str(), cluster.port.c_str());
    return 1;
  }
  const std::string dir = "getdir-bench-" + std::to_string(mfs::TickCount());
  uint32_t dirInode = 0, inode = 0;
  mfs::TUnixAttrs attrs;
  if (c.MkDir(1, dir, 0, dirInode, attrs) != 0) return 1;
  const auto t0 = Clock::now();
  for (long i = 0; i < entries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "entry-%06ld.dat", i);
    if (c.MkNod(dirInode, name, 'f', 0, 0, inode, attrs) != 0) {
      std::fprintf(stderr, "cannot create %s\n", name);
      return 1;
    }
  }
  const auto t1 = Clock::now();
  std::printf("folder %s: %ld entries created in %.0f ms\n", dir.c_str(), entries, Ms(t0, t1));

  std::vector<double> ours, ls;
  uint64_t bytes = 0;
  const std::string cmd = "ls -l '" + cluster.mount + "/" + dir + "' > /dev/null";
  for (int r = 0; r < rounds; ++r) {
    const auto a = Clock::now();
    const long n = ListOnce(c, dirInode, bytes);
    const auto b = Clock::now();
    if (n != entries + 2) {  // "." and ".." come first
      std::fprintf(stderr, "listing gave %ld entries\n", n);
      return 1;
    }
    ours.push_back(Ms(a, b));
    const auto e = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "ls failed\n");
      return 1;
    }
    ls.push_back(Ms(e, Clock::now()));
  }
  const Figures o = Summary(ours), m = Summary(ls);
  std::printf("listing of %ld entries (%llu bytes), %d rounds:\n", entries,
              static_cast<unsigned long long>(bytes), rounds);
  std::printf("  GetDirPlus + decode : best %8.2f ms   median %8.2f ms\n", o.best, o.median);
  std::printf("  ls -l via mfsmount  : best %8.2f ms   median %8.2f ms\n", m.best, m.median);
  std::printf("  ours / ls -l (medians): %.5f  (goal: at most 1)\n", o.median / m.median);
  c.Close();
  mfs::NetCleanup();
  return 0;
}
