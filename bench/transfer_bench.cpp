// Transfer speed against the test cluster: writes and reads a file through TMfsFileWriter /
// TMfsFileReader in the pieces the plug-in uses, and the same amount through mfsmount with
// dd, in one run. Prints MB/s of each, the ratios, and the peak memory (RSS) of each of our
// transfers, for two file sizes so that memory can be seen not to grow with the file.
//
//   scripts/with-cluster.sh build/bench/bench/transfer_bench [MiB] [goal]
//
// Reads are cold: the page cache is dropped before each (needs root; said when it fails).
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "mfs_client.h"
#include "mfs_const.h"
#include "mfs_file_reader.h"
#include "mfs_file_writer.h"
#include "platform.h"

namespace {

using bench::Clock;
using bench::Seconds;
using mfs::TMfsClient;

// Peak RSS since the last reset, in KiB (Linux: VmHWM, reset through clear_refs).
void ResetPeakRss() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}
long PeakRssKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

bool DropCaches() {
  std::system("sync");
  std::ofstream f("/proc/sys/vm/drop_caches");
  f << "3";
  f.flush();
  return bool(f);
}

int Run(const std::string& cmd) {
  int r = std::system(cmd.c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// The piece size of the plug-in's copy loops for a file of this length.
uint32_t CopyPiece(uint64_t length) {
  if (length < 26214400) return 65536;
  if (length < 104857600) return 262144;
  return 1048576;
}

struct Result {
  double mbps = 0;
  long peakKiB = 0;
  bool ok = false;
};

Result OurWrite(TMfsClient& c, uint32_t inode, uint64_t size, uint32_t piece) {
  Result res;
  std::vector<uint8_t> buf(piece);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 131 + (i >> 9));
  ResetPeakRss();
  const auto t0 = Clock::now();
  {
    mfs::TMfsFileWriter w(&c, inode);
    for (uint64_t done = 0; done < size;) {
      const uint32_t n = uint32_t(std::min<uint64_t>(piece, size - done));
      std::memcpy(buf.data(), &done, sizeof done);  // every piece differs
      uint32_t saved = 0;
      int32_t r = w.Write(buf.data(), n, saved);
      if (r != 0 || saved != n) {
        std::printf("  our write failed at %llu: %d\n", static_cast<unsigned long long>(done), r);
        return res;
      }
      done += n;
    }
    if (int32_t r = w.Finish(); r != 0) {
      std::printf("  our commit failed: %d\n", r);
      return res;
    }
  }
  res.mbps = double(size) / 1e6 / Seconds(t0, Clock::now());
  res.peakKiB = PeakRssKiB();
  res.ok = true;
  return res;
}

Result OurRead(TMfsClient& c, uint32_t inode, uint64_t size, uint32_t piece) {
  Result res;
  std::vector<uint8_t> buf(piece);
  ResetPeakRss();
  const auto t0 = Clock::now();
  {
    mfs::TMfsFileReader r(&c, inode);
    for (uint64_t done = 0; done < size;) {
      const uint32_t n = uint32_t(std::min<uint64_t>(piece, size - done));
      uint32_t got = 0;
      int32_t e = r.Read(buf.data(), n, got);
      if (e != 0 || got != n) {
        std::printf("  our read failed at %llu: %d\n", static_cast<unsigned long long>(done), e);
        return res;
      }
      uint64_t tag = 0;
      std::memcpy(&tag, buf.data(), sizeof tag);
      if (tag != done) {
        std::printf("  our read returned wrong data at %llu\n", static_cast<unsigned long long>(done));
        return res;
      }
      done += n;
    }
  }
  res.mbps = double(size) / 1e6 / Seconds(t0, Clock::now());
  res.peakKiB = PeakRssKiB();
  res.ok = true;
  return res;
}

double Dd(const std::string& args, uint64_t size) {
  const auto t0 = Clock::now();
  if (Run("dd " + args + " status=none") != 0) return 0;
  return double(size) / 1e6 / Seconds(t0, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int goal = argc > 2 ? std::atoi(argv[2]) : 2;
  const bench::TestCluster cluster;
  if (!cluster.ok()) {
    std::printf("transfer_bench: run through scripts/with-cluster.sh (needs the cluster and its mount)\n");
    return 2;
  }
  mfs::NetStartup();
  TMfsClient c(true, nullptr);
  cluster.Aim(c);
  if (c.Connect() != 0) {
    std::printf("transfer_bench: cannot connect to %s:%s\n", cluster.master.c_str(), cluster.port.c_str());
    return 1;
  }
  const std::string dirName = "bench-" + std::to_string(mfs::TickCount());
  uint32_t dir = 0;
  mfs::TUnixAttrs a;
  if (c.MkDir(1, dirName, 0, dir, a) != 0 || c.SetGoal(dir, uint8_t(goal)) != 0 || c.SetTrashTime(dir, 0) != 0) {
    std::printf("transfer_bench: cannot make the bench folder\n");
    return 1;
  }
  const bool cold = DropCaches();
  std::printf("transfer_bench: goal %d, pieces of %u KiB, reads %s\n", goal, CopyPiece(mib << 20) / 1024,
              cold ? "cold (page cache dropped)" : "NOT cold (cannot drop the page cache)");

  // Our transfers at two sizes in the plug-in's pieces (the peak memory must not follow the
  // size), and the full size once more in 64 KiB pieces, the plug-in's smallest.
  const uint64_t small = std::max<uint64_t>(mib / 4, 128) << 20;
  struct Run {
    uint64_t size;
    uint32_t piece;
  } runs[] = {{small, CopyPiece(small)}, {mib << 20, CopyPiece(mib << 20)}, {mib << 20, 65536}};
  Result ourW, ourR;
  for (const Run& run : runs) {
    const std::string name = "ours-" + std::to_string(run.size >> 20) + "-" + std::to_string(run.piece);
    uint32_t inode = 0;
    // A cluster that has just started may refuse the first chunk for a few seconds.
    Result w;
    for (int tries = 0; tries < 20; ++tries) {
      c.Connect();
      if (c.MkNod(dir, name, 'f', 0, 0, inode, a) != 0 || c.OpenCheck(inode, 4, a) != 0) {
        std::printf("transfer_bench: cannot create %s\n", name.c_str());
        return 1;
      }
      w = OurWrite(c, inode, run.size, run.piece);
      if (w.ok) break;
      c.Unlink(dir, name);
      mfs::SleepMs(1000);
    }
    DropCaches();
    Result r = OurRead(c, inode, run.size, run.piece);
    std::printf("ours     %5llu MiB, %4u KiB pieces: write %7.1f MB/s (peak RSS %6ld KiB)   read %7.1f MB/s (peak RSS %6ld KiB)\n",
                static_cast<unsigned long long>(run.size >> 20), run.piece / 1024, w.mbps, w.peakKiB, r.mbps,
                r.peakKiB);
    if (run.size == (mib << 20) && run.piece == CopyPiece(run.size)) {
      ourW = w;
      ourR = r;
    }
    c.Connect();
    c.Unlink(dir, name);
  }

  const uint64_t size = mib << 20;
  const std::string file = cluster.mount + "/" + dirName + "/mount-" + std::to_string(mib);
  const double mountW =
      Dd("if=/dev/zero of=" + file + " bs=1M count=" + std::to_string(mib) + " conv=fsync", size);
  DropCaches();
  const double mountR = Dd("if=" + file + " of=/dev/null bs=1M", size);
  std::printf("mfsmount %5llu MiB, dd bs=1M:        write %7.1f MB/s                        read %7.1f MB/s\n",
              static_cast<unsigned long long>(mib), mountW, mountR);
  std::printf("ratio ours (plug-in pieces) / mfsmount: write %.2fx (goal >= 0.8x)   read %.2fx (goal >= 1.0x)\n",
              mountW > 0 ? ourW.mbps / mountW : 0.0, mountR > 0 ? ourR.mbps / mountR : 0.0);
  std::remove(file.c_str());
  c.Connect();
  c.RmDir(1, dirName);
  return (ourW.ok && ourR.ok && mountW > 0 && mountR > 0) ? 0 : 1;
}
