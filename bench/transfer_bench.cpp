// Transfer speed against the test cluster, for each goal asked for: writes and reads a file
// through TMfsFileWriter / TMfsFileReader in the pieces the plug-in uses, the streamed upload
// (MfsStreamUpload) with 1, 2, 4 and 8 streams, the streamed download (MfsStreamDownload)
// likewise, and the same amount through mfsmount with dd,
// in one run. Prints MB/s of each, the ratios to mfsmount, and the peak memory (RSS) of each
// of our transfers; the default number of streams also at a quarter of the size, so that
// memory can be seen not to grow with the file.
//
//   scripts/with-cluster.sh build/bench/bench/transfer_bench [MiB] [goal...]   (default 1024 1 2)
//
// Reads are cold: the page cache is dropped before each (needs root; said when it fails).
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/wait.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "base/mfs_const.h"
#include "bench_util.h"
#include "data/mfs_file_reader.h"
#include "data/mfs_file_writer.h"
#include "data/mfs_stream_download.h"
#include "data/mfs_stream_upload.h"
#include "platform/platform.h"
#include "session/mfs_client.h"

namespace {

using bench::Clock;
using bench::Seconds;
using mfs::TMfsClient;

// The library's error lines on standard output, so a failed transfer says why.
class PrintLogger : public mfs::TMfsLogger {
 public:
  PrintLogger() : TMfsLogger(mfs::MFS_LOG_ERRO, nullptr) {}

 protected:
  void WriteLine(const std::u16string& line) override { mfs::StdoutLine("  log: " + mfs::Utf16ToUtf8(line)); }
};

#ifdef _WIN32
// Under Windows (Wine) only our transfers run: no page cache to drop, no dd (the Linux build
// measures mfsmount in the same cluster run), and the peak working set cannot be reset, so
// each figure is the peak since the program started.
void ResetPeakRss() {}
long PeakRssKiB() {
  PROCESS_MEMORY_COUNTERS pmc = {};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return -1;
  return long(pmc.PeakWorkingSetSize / 1024);
}
bool DropCaches() { return false; }
int Run(const std::string&) { return -1; }
constexpr bool kRunsDd = false;
#else
constexpr bool kRunsDd = true;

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
#endif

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

// A run that moved size bytes since t0: its speed and the peak memory since ResetPeakRss.
Result Done(uint64_t size, Clock::time_point t0) {
  Result res;
  res.mbps = double(size) / 1e6 / Seconds(t0, Clock::now());
  res.peakKiB = PeakRssKiB();
  res.ok = true;
  return res;
}

Result OurWrite(TMfsClient& c, uint32_t inode, uint64_t size, uint32_t piece) {
  Result res;
  std::vector<uint8_t> buf(piece);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 131 + (i >> 9));
  ResetPeakRss();
  const auto t0 = Clock::now();
  {
    mfs::TMfsFileWriter w(&c, inode);
    // The same bytes again for a chunk written again after a failure.
    w.SetSource([&buf, piece](uint64_t pos, uint8_t* out, uint32_t n) {
      for (uint32_t k = 0; k < n; ++k, ++pos) {
        const uint64_t start = pos - pos % piece, i = pos - start;
        out[k] = i < sizeof start ? reinterpret_cast<const uint8_t*>(&start)[i] : buf[size_t(i)];
      }
      return true;
    });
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
  return Done(size, t0);
}

// The streamed upload from a source that makes each block as it is asked for (its first
// eight bytes are its position, as OurRead checks at the start of every piece).
Result OurStreamedWrite(TMfsClient& c, uint32_t inode, uint64_t size, uint32_t piece, uint32_t streams) {
  Result res;
  std::vector<uint8_t> pattern(65536);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 131 + (i >> 9));
  auto source = [&](uint32_t, uint64_t pos, uint8_t* buf, uint32_t n) {
    std::memcpy(buf, pattern.data(), std::min<size_t>(n, pattern.size()));
    std::memcpy(buf, &pos, std::min<size_t>(n, sizeof pos));
    return n <= pattern.size();
  };
  mfs::TMfsUploadOptions o;
  o.streams = streams;
  o.piece = piece;
  ResetPeakRss();
  const auto t0 = Clock::now();
  uint64_t last = 0;
  const mfs::TMfsUploadResult r = mfs::MfsStreamUpload(c, inode, size, source, [&](uint64_t acked) {
    if (acked < last) std::printf("  progress went back from %llu to %llu\n", static_cast<unsigned long long>(last),
                                  static_cast<unsigned long long>(acked));
    last = acked;
    return false;
  }, o);
  if (r.end != mfs::TMfsUploadEnd::kDone || last != size) {
    std::printf("  streamed write failed: end %d result %d acked %llu\n", int(r.end), r.result,
                static_cast<unsigned long long>(r.acked));
    return res;
  }
  return Done(size, t0);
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
  return Done(size, t0);
}

// The streamed download, each piece checked as OurRead checks it.
Result OurStreamedRead(TMfsClient& c, uint32_t inode, uint64_t size, uint32_t piece, uint32_t streams) {
  Result res;
  mfs::TMfsDownloadOptions o;
  o.streams = streams;
  o.piece = piece;
  ResetPeakRss();
  const auto t0 = Clock::now();
  uint64_t done = 0;
  bool right = true;
  const mfs::TMfsDownloadResult r = mfs::MfsStreamDownload(c, inode, size, [&](const uint8_t* buf, uint32_t n) {
    uint64_t tag = 0;
    std::memcpy(&tag, buf, std::min<size_t>(n, sizeof tag));
    right = right && (n < sizeof tag || tag == done);
    done += n;
    return right;
  }, o);
  if (r.end != mfs::TMfsDownloadEnd::kDone) {
    std::printf("  streamed read failed: end %d result %d%s\n", int(r.end), r.result, right ? "" : " (wrong data)");
    return res;
  }
  return Done(size, t0);
}

double Dd(const std::string& args, uint64_t size) {
  const auto t0 = Clock::now();
  if (Run("dd " + args + " status=none") != 0) return 0;
  return double(size) / 1e6 / Seconds(t0, Clock::now());
}

// Creates name in dir and writes size bytes into it with `write`; a cluster that has just
// started may refuse the first chunk for a few seconds, so a failure is tried again.
template <class Write>
Result WriteNew(TMfsClient& c, uint32_t dir, const std::string& name, uint32_t& inode, Write write) {
  Result w;
  mfs::TUnixAttrs a;
  for (int tries = 0; tries < 20 && !w.ok; ++tries) {
    c.Connect();
    c.Unlink(dir, name);
    if (c.MkNod(dir, name, 'f', 0, 0, inode, a) != 0 || c.OpenCheck(inode, 4, a) != 0) {
      std::printf("transfer_bench: cannot create %s\n", name.c_str());
      return w;
    }
    w = write(inode);
    if (!w.ok) mfs::SleepMs(1000);
  }
  return w;
}

void Remove(TMfsClient& c, uint32_t dir, const std::string& name) {
  c.Connect();
  c.Unlink(dir, name);
}

// One goal: every transfer of ours and mfsmount's; false when one failed.
bool BenchGoal(TMfsClient& c, const bench::TestCluster& cluster, uint64_t mib, int goal) {
  const std::string dirName = "bench-" + std::to_string(mfs::TickCount()) + "-g" + std::to_string(goal);
  uint32_t dir = 0, inode = 0;
  mfs::TUnixAttrs a;
  c.Connect();
  if (c.MkDir(1, dirName, 0, dir, a) != 0 || c.SetGoal(dir, uint8_t(goal)) != 0 || c.SetTrashTime(dir, 0) != 0) {
    std::printf("transfer_bench: cannot make the bench folder\n");
    return false;
  }
  const uint64_t size = mib << 20, small = std::max<uint64_t>(mib / 4, 128) << 20;
  const uint32_t piece = CopyPiece(size);
  const bool cold = DropCaches();
  std::printf("\n== goal %d, %llu MiB, pieces of %u KiB, reads %s\n", goal, static_cast<unsigned long long>(mib),
              piece / 1024, cold ? "cold (page cache dropped)" : "NOT cold (cannot drop the page cache)");
  bool ok = true;
  auto line = [&](const char* what, uint64_t bytes, const Result& r) {
    std::printf("ours %-22s %5llu MiB: %7.1f MB/s (peak RSS %6ld KiB)\n", what,
                static_cast<unsigned long long>(bytes >> 20), r.mbps, r.peakKiB);
    ok = ok && r.ok;
  };

  // The sequential writer, then the reader on its file (both in the plug-in's pieces).
  const Result seqW = WriteNew(c, dir, "seq", inode, [&](uint32_t i) { return OurWrite(c, i, size, piece); });
  line("write, 1 writer", size, seqW);
  DropCaches();
  const Result ourR = OurRead(c, inode, size, piece);
  line("read", size, ourR);
  Remove(c, dir, "seq");

  const uint32_t streamCounts[] = {1, 2, 4, 8};
  double streamedMbps[4] = {}, streamedReadMbps[4] = {};
  for (int i = 0; i < 4; ++i) {
    const uint32_t n = streamCounts[i];
    const std::string name = "streamed-" + std::to_string(n);
    const Result w =
        WriteNew(c, dir, name, inode, [&](uint32_t f) { return OurStreamedWrite(c, f, size, piece, n); });
    const std::string what = "write, " + std::to_string(n) + " stream" + (n > 1 ? "s" : "");
    line(what.c_str(), size, w);
    streamedMbps[i] = w.mbps;
    if (n == mfs::kMfsUploadDefaultStreams) {
      DropCaches();
      const Result r = OurRead(c, inode, size, piece);  // the bytes the streams wrote
      line("read of that file", size, r);
      for (int k = 0; k < 4; ++k) {
        DropCaches();
        const Result sr = OurStreamedRead(c, inode, size, piece, streamCounts[k]);
        const std::string reading = "read, " + std::to_string(streamCounts[k]) + " stream" + (k ? "s" : "");
        line(reading.c_str(), size, sr);
        streamedReadMbps[k] = sr.mbps;
      }
      const Result warm = OurStreamedRead(c, inode, size, piece, mfs::kMfsDownloadDefaultStreams);
      line("read, default, warm", size, warm);
    }
    Remove(c, dir, name);
  }
  const Result smallW = WriteNew(c, dir, "streamed-small", inode, [&](uint32_t f) {
    return OurStreamedWrite(c, f, small, CopyPiece(small), mfs::kMfsUploadDefaultStreams);
  });
  line("write, default streams", small, smallW);
  Remove(c, dir, "streamed-small");

  std::printf("ratio of streamed writes to the 1 writer, goal %d: 1: %.2fx  2: %.2fx  4: %.2fx  8: %.2fx\n", goal,
              streamedMbps[0] / seqW.mbps, streamedMbps[1] / seqW.mbps, streamedMbps[2] / seqW.mbps,
              streamedMbps[3] / seqW.mbps);
  if (!kRunsDd) {
    c.Connect();
    c.RmDir(1, dirName);
    return ok;
  }
  const std::string file = cluster.mount + "/" + dirName + "/mount-" + std::to_string(mib);
  const double mountW =
      Dd("if=/dev/zero of=" + file + " bs=1M count=" + std::to_string(mib) + " conv=fsync", size);
  DropCaches();
  const double mountR = Dd("if=" + file + " of=/dev/null bs=1M", size);
  std::printf("mfsmount dd bs=1M             %5llu MiB: write %7.1f MB/s, read %7.1f MB/s\n",
              static_cast<unsigned long long>(mib), mountW, mountR);
  const double d = mountW > 0 ? mountW : 1;
  std::printf("ratio to mfsmount, goal %d: write 1 writer %.2fx | streams 1: %.2fx  2: %.2fx  4: %.2fx  8: %.2fx | read %.2fx\n",
              goal, seqW.mbps / d, streamedMbps[0] / d, streamedMbps[1] / d, streamedMbps[2] / d,
              streamedMbps[3] / d, mountR > 0 ? ourR.mbps / mountR : 0.0);
  const double dr = mountR > 0 ? mountR : 1;
  std::printf("ratio to mfsmount, goal %d: streamed read 1: %.2fx  2: %.2fx  4: %.2fx  8: %.2fx\n", goal,
              streamedReadMbps[0] / dr, streamedReadMbps[1] / dr, streamedReadMbps[2] / dr, streamedReadMbps[3] / dr);
  std::remove(file.c_str());
  c.Connect();
  c.RmDir(1, dirName);
  return ok && mountW > 0 && mountR > 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // figures appear as they are taken
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  std::vector<int> goals;
  for (int i = 2; i < argc; ++i) goals.push_back(std::atoi(argv[i]));
  if (goals.empty()) goals = {1, 2};
  const bench::TestCluster cluster;
  if (!cluster.ok()) {
    std::printf("transfer_bench: run through scripts/with-cluster.sh (needs the cluster and its mount)\n");
    return 2;
  }
  mfs::NetStartup();
  PrintLogger logger;
  TMfsClient c(true, &logger);
  cluster.Aim(c);
  if (c.Connect() != 0) {
    std::printf("transfer_bench: cannot connect to %s:%s\n", cluster.master.c_str(), cluster.port.c_str());
    return 1;
  }
  std::printf("transfer_bench: %u cores; the machine may be shared, so figures vary between runs\n",
              std::thread::hardware_concurrency());
  bool ok = true;
  for (int goal : goals) ok = BenchGoal(c, cluster, mib, goal) && ok;
  return ok ? 0 : 1;
}
