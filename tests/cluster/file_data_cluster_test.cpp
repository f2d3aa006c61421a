// File data against the real cluster: what TMfsFileWriter and the streamed upload write,
// mfsmount reads byte for byte and the reverse, with goal 1 and 2; sparse files; a read that
// survives a stopped chunk server; a corrupted chunk file detected by CRC and read from the
// other copy; streamed uploads aborted, surviving a lost or frozen chunk server at goal 2,
// whole or failed when the only server of a goal-1 chunk dies, failed when every server dies;
// WRITE_FINISH unanswered and the connection serving on after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mfs_const.h"
#include "capture_logger.h"
#include "cluster_env.h"
#include "data/chunkserver_io.h"
#include "data/mfs_chunk_write.h"
#include "data/mfs_file_reader.h"
#include "data/mfs_file_writer.h"
#include "data/mfs_stream_upload.h"
#include "file_data_rig.h"
#include "mount_oracle.h"
#include "platform/platform.h"
#include "requests/mfs_settled.h"
#include "session/mfs_client.h"

namespace mfs {
namespace {

using test::PatternByte;

// The piece size the plug-in's copy loops use for a file of this length.
uint32_t CopyPiece(uint64_t length) {
  if (length < 26214400) return 65536;
  if (length < 104857600) return 262144;
  return 1048576;
}

void Fill(std::vector<uint8_t>& buf, uint64_t pos, size_t n, uint8_t seed) {
  buf.resize(n);
  for (size_t i = 0; i < n; ++i) buf[i] = PatternByte(pos + i, seed);
}

// Index of the first byte that differs from the pattern, or -1.
int64_t FirstMismatch(const uint8_t* p, size_t n, uint64_t pos, uint8_t seed) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != PatternByte(pos + i, seed)) return int64_t(pos + i);
  return -1;
}

class FileDataCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    MFS_REQUIRE_CLUSTER();
    const auto& env = test::Cluster();
    // Its keep-alive thread holds the session while the mount does long transfers.
    client_ = std::make_unique<TMfsClient>(true, &log_);
    client_->SetHostPort(U16(env.master.c_str()), U16(std::to_string(env.port).c_str()));
    ASSERT_EQ(0, client_->Connect());
    TUnixAttrs a;
    name_ = "h6-data-" + std::to_string(TickCount()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(0, client_->MkDir(1, name_, 0, dir_, a));
    // Deleted files free their space at once.
    ASSERT_EQ(0, client_->SetTrashTime(dir_, 0));
    for (uint8_t goal : {1, 2}) {
      uint32_t sub = 0;
      ASSERT_EQ(0, client_->MkDir(dir_, "g" + std::to_string(goal), 0, sub, a));
      ASSERT_EQ(0, client_->SetGoal(sub, goal));
      goalDir_[goal] = sub;
    }
  }

  // A failure shows what the client logged before it (the last lines).
  void TearDown() override {
    if (!HasFailure()) return;
    const std::vector<std::string> lines = log_.lines();
    for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
      std::fprintf(stderr, "client log: %s\n", lines[i].c_str());
  }

  // The folder of this test as the mount sees it.
  std::string MountPath(uint8_t goal, const std::string& file) const {
    return name_ + "/g" + std::to_string(goal) + "/" + file;
  }

  uint32_t NewFile(uint8_t goal, const std::string& file) {
    uint32_t inode = 0;
    TUnixAttrs a;
    EXPECT_EQ(0, client_->Connect());
    EXPECT_EQ(0, client_->MkNod(goalDir_[goal], file, 'f', 0, 0, inode, a));
    EXPECT_EQ(0, client_->OpenCheck(inode, 4, a));
    return inode;
  }

  uint32_t LookupFile(uint8_t goal, const std::string& file) {
    uint32_t inode = 0;
    TUnixAttrs a;
    EXPECT_EQ(0, client_->Connect());
    EXPECT_EQ(0, client_->Lookup(goalDir_[goal], file, inode, a));
    return inode;
  }

  // Writes size pattern bytes from pos through the writer and commits. A new cluster may
  // refuse the first chunk for a few seconds (11, 21): that is retried.
  int32_t WriteThroughWriter(uint32_t inode, uint64_t pos, uint64_t size, uint8_t seed) {
    TMfsFileWriter w(client_.get(), inode);
    w.Seek(pos);
    // As a copy gives it: a chunk whose write fails (a chunk server that stalls on a busy
    // host, say) is written again from the source.
    w.SetSource([pos, seed](uint64_t at, uint8_t* out, uint32_t n) {
      for (uint32_t i = 0; i < n; ++i) out[i] = PatternByte(at - pos + i, seed);
      return true;
    });
    const uint32_t piece = CopyPiece(size);
    std::vector<uint8_t> buf;
    uint64_t done = 0;
    for (int tries = 0; done < size;) {
      const size_t n = size_t(std::min<uint64_t>(piece, size - done));
      Fill(buf, done, n, seed);
      uint32_t saved = 0;
      int32_t r = w.Write(buf.data(), uint32_t(n), saved);
      if ((r == 11 || r == 21) && done == 0 && ++tries < 30) {
        SleepMs(500);
        continue;
      }
      if (r != 0) return r;
      if (saved != n) return -100;
      done += n;
    }
    return w.Finish();
  }

  // Uploads size pattern bytes into a new file with the streamed upload; abortAt (1-based)
  // answers true to that progress report, onReport sees each, beforeRead each source read. A new cluster may refuse the
  // first chunk for a few seconds (11, 21): that upload is made again.
  TMfsUploadResult StreamInto(uint8_t goal, const std::string& file, uint64_t size, uint8_t seed, uint32_t streams,
                              size_t abortAt = 0, std::function<void(size_t)> onReport = nullptr,
                              std::function<void(uint64_t)> beforeRead = nullptr) {
    auto source = [&](uint32_t, uint64_t pos, uint8_t* buf, uint32_t n) {
      if (beforeRead) beforeRead(pos);
      for (uint32_t i = 0; i < n; ++i) buf[i] = PatternByte(pos + i, seed);
      return true;
    };
    TMfsUploadOptions o;
    o.streams = streams;
    o.piece = CopyPiece(size);
    TMfsUploadResult r;
    for (int tries = 0; tries < 30; ++tries) {
      const uint32_t inode = NewFile(goal, file);
      size_t reports = 0;
      uint64_t last = 0;
      r = MfsStreamUpload(*client_, inode, size, source, [&](uint64_t acked) {
        EXPECT_LE(last, acked);
        last = acked;
        ++reports;
        if (onReport) onReport(reports);
        return reports == abortAt;
      }, o);
      if (!(r.end == TMfsUploadEnd::kWriteFailed && (r.result == 11 || r.result == 21) && r.acked == 0)) break;
      EXPECT_EQ(0, client_->Unlink(goalDir_[goal], file));
      SleepMs(500);
    }
    return r;
  }

  // Reads size bytes from pos through the reader and compares them with the pattern
  // (or with zeros for a seed of -1).
  void ExpectReaderSees(uint32_t inode, uint64_t pos, uint64_t size, int seed) {
    TMfsFileReader r(client_.get(), inode);
    r.Seek(pos);
    const uint32_t piece = CopyPiece(size);
    std::vector<uint8_t> buf(piece);
    for (uint64_t done = 0; done < size;) {
      const uint32_t n = uint32_t(std::min<uint64_t>(piece, size - done));
      uint32_t got = 0;
      ASSERT_EQ(0, r.Read(buf.data(), n, got)) << "at " << done;
      ASSERT_EQ(n, got);
      if (seed < 0) {
        ASSERT_EQ(buf.begin() + n, std::find_if(buf.begin(), buf.begin() + n, [](uint8_t b) { return b != 0; }))
            << "non-zero in a hole near " << done;
      } else {
        ASSERT_EQ(-1, FirstMismatch(buf.data(), n, done, uint8_t(seed)));
      }
      done += n;
    }
  }

  // A clean-up that a loaded machine must not fail: a master link lost meanwhile is made
  // again, and a delete whose answer was lost is settled by the name.
  int32_t UnlinkSettled(uint32_t parent, const std::string& file) {
    TFaultWait wait;
    return AskSettled(
        *client_, wait, [&] { return client_->Unlink(parent, file); },
        [&](int32_t& r) {
          uint32_t inode = 0;
          TUnixAttrs a;
          r = client_->Lookup(parent, file, inode, a);
          if (r == 0) return false;  // still there: deleted again
          if (r == 3) r = 0;         // gone: the delete was made
          return true;
        });
  }

  test::CaptureLogger log_;  // before client_, which logs into it until its end
  std::unique_ptr<TMfsClient> client_;
  std::string name_;
  uint32_t dir_ = 0;
  uint32_t goalDir_[3] = {};
};

const uint64_t kSizes[] = {0, 1, 65537, 67108865, 150000000};

TEST_F(FileDataCluster, WriterToMountAndMountToReaderAreByteExact) {
  MFS_REQUIRE_MOUNT();
  const test::MountOracle mount(test::Cluster().mount);
  ASSERT_TRUE(mount.ok()) << test::Cluster().mount;
  for (uint8_t goal : {1, 2}) {
    for (uint64_t size : kSizes) {
      SCOPED_TRACE(testing::Message() << "goal " << int(goal) << " size " << size);
      const uint8_t seed = uint8_t(size * 7 + goal);
      const std::string ours = "w" + std::to_string(size);
      const std::string theirs = "m" + std::to_string(size);

      const uint32_t inode = NewFile(goal, ours);
      ASSERT_EQ(0, WriteThroughWriter(inode, 0, size, seed));
      std::string data;
      ASSERT_TRUE(mount.ReadFile(MountPath(goal, ours), data));
      ASSERT_EQ(size, data.size());
      ASSERT_EQ(-1, FirstMismatch(reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0, seed));
      data.clear();
      data.shrink_to_fit();

      ASSERT_TRUE(mount.WriteFile(MountPath(goal, theirs), size, seed));
      const uint32_t minode = LookupFile(goal, theirs);
      TUnixAttrs a;
      ASSERT_EQ(0, client_->OpenCheck(minode, 1, a));
      ASSERT_EQ(size, a.attr_length);
      ExpectReaderSees(minode, 0, size, seed);

      EXPECT_EQ(0, client_->Unlink(goalDir_[goal], ours));
      EXPECT_EQ(0, client_->Unlink(goalDir_[goal], theirs));
    }
  }
}

TEST_F(FileDataCluster, StreamedUploadToMountIsByteExact) {
  MFS_REQUIRE_MOUNT();
  const test::MountOracle mount(test::Cluster().mount);
  ASSERT_TRUE(mount.ok()) << test::Cluster().mount;
  for (uint8_t goal : {1, 2}) {
    for (uint64_t size : {uint64_t(1), uint64_t(65537), uint64_t(67108864), uint64_t(67108865), uint64_t(150000000)}) {
      SCOPED_TRACE(testing::Message() << "goal " << int(goal) << " size " << size);
      const uint8_t seed = uint8_t(size * 5 + goal);
      const std::string name = "s" + std::to_string(size);
      const TMfsUploadResult r = StreamInto(goal, name, size, seed, 3);
      ASSERT_EQ(TMfsUploadEnd::kDone, r.end) << r.result;
      EXPECT_EQ(size, r.acked);
      std::string data;
      ASSERT_TRUE(mount.ReadFile(MountPath(goal, name), data));
      ASSERT_EQ(size, data.size());
      ASSERT_EQ(-1, FirstMismatch(reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0, seed));
      EXPECT_EQ(0, client_->Unlink(goalDir_[goal], name));
    }
  }
}

// Aborted at the first or a late report: the upload stops, its chunks are ended (the file can
// be removed and the name used again at once), and the session goes on.
TEST_F(FileDataCluster, StreamedUploadAbortedEarlyOrLate) {
  const uint64_t size = 3 * MFSCHUNKSIZE + 1000;
  for (size_t at : {size_t(1), size_t(180)}) {
    SCOPED_TRACE(at);
    const TMfsUploadResult r = StreamInto(1, "aborted", size, 3, 4, at);
    EXPECT_EQ(TMfsUploadEnd::kAborted, r.end);
    EXPECT_LT(r.acked, size);
    EXPECT_EQ(0, client_->Unlink(goalDir_[1], "aborted"));
  }
  const TMfsUploadResult r = StreamInto(1, "aborted", 1000, 3, 4);
  EXPECT_EQ(TMfsUploadEnd::kDone, r.end);
}

TEST_F(FileDataCluster, SparseFileReadsAsZerosPlusData) {
  const uint64_t start = 2 * MFSCHUNKSIZE + 12345;  // data only in the third chunk
  const uint64_t size = 100000;
  const uint32_t inode = NewFile(1, "sparse");
  ASSERT_EQ(0, WriteThroughWriter(inode, start, size, 5));
  for (uint32_t idx : {0u, 1u}) {
    uint64_t len = 0, id = 1;
    uint32_t ver = 1;
    THostList list;
    uint16_t count = 0;
    ASSERT_EQ(0, client_->ReadChunk(inode, idx, len, id, ver, list, count));
    EXPECT_EQ(0u, id) << "chunk " << idx << " should be a hole";
    EXPECT_EQ(start + size, len);
  }
  ExpectReaderSees(inode, 0, start, -1);
  {
    // The data itself, compared with the pattern from the start of the data.
    TMfsFileReader r(client_.get(), inode);
    r.Seek(start);
    std::vector<uint8_t> buf(size);
    uint32_t got = 0;
    ASSERT_EQ(0, r.Read(buf.data(), uint32_t(size), got));
    EXPECT_EQ(-1, FirstMismatch(buf.data(), size, 0, 5));
  }
  const test::MountOracle mount(test::Cluster().mount);
  if (!mount.ok()) return;
  std::string data;
  ASSERT_TRUE(mount.ReadFile(MountPath(1, "sparse"), data));
  ASSERT_EQ(start + size, data.size());
  const size_t nonZero = data.find_first_not_of('\0');
  EXPECT_TRUE(nonZero == std::string::npos || nonZero >= start) << "non-zero in a hole at " << nonZero;
  EXPECT_EQ(-1, FirstMismatch(reinterpret_cast<const uint8_t*>(data.data()) + start, size, 0, 5));

  // And one made through the mount: one byte far into the third chunk.
  ASSERT_TRUE(mount.WriteSparse(MountPath(1, "msparse"), start, 0xA5));
  const uint32_t m = LookupFile(1, "msparse");
  ExpectReaderSees(m, 0, start, -1);
  TMfsFileReader r(client_.get(), m);
  r.Seek(start);
  uint8_t b = 0;
  uint32_t got = 0;
  ASSERT_EQ(0, r.Read(&b, 1, got));
  EXPECT_EQ(0xA5, b);
}

// Chunk server N (1 or 2) of the cluster from its port, or 0.
int ServerNumber(const host_rec& h) {
  const char* vars[] = {"MFS_TEST_CS1_PORT", "MFS_TEST_CS2_PORT"};
  for (int i = 0; i < 2; ++i) {
    const char* v = std::getenv(vars[i]);
    if (v && std::atoi(v) == h.port) return i + 1;
  }
  return 0;
}

// Starts a stopped chunk server again whatever happens in the test.
struct RestartServer {
  int n = 0;
  ~RestartServer() {
    if (n) test::RunClusterScript("cs-start " + std::to_string(n));
  }
};

TEST_F(FileDataCluster, GoalTwoFileStillReadsWhenAChunkServerStops) {
  MFS_REQUIRE_CLUSTER_SCRIPT();
  const uint64_t size = 3 * 1048576 + 17;
  const uint32_t inode = NewFile(2, "failover");
  ASSERT_EQ(0, WriteThroughWriter(inode, 0, size, 9));

  TMfsFileReader r(client_.get(), inode);
  std::vector<uint8_t> buf(size);
  uint32_t got = 0;
  ASSERT_EQ(0, r.Read(buf.data(), 1048576, got));
  const int n = ServerNumber(r.ServerInUse());
  ASSERT_NE(0, n) << "reader holds no connection to a known chunk server";
  RestartServer restart;
  ASSERT_EQ(0, test::RunClusterScript("cs-stop " + std::to_string(n)));
  restart.n = n;
  // Same reader, same chunk: its server is gone, the next listed one serves the rest.
  ASSERT_EQ(0, r.Read(buf.data() + 1048576, uint32_t(size - 1048576), got));
  EXPECT_NE(n, ServerNumber(r.ServerInUse()));
  EXPECT_EQ(-1, FirstMismatch(buf.data(), size, 0, 9));
  // A new reader, located afresh while the server is down.
  ExpectReaderSees(inode, 0, size, 9);
}

// Flips one data byte in every file of this chunk on chunk server n's disk.
int CorruptChunkFiles(int n, uint64_t chunkId, uint64_t dataOffset) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "chunk_%016llX_", static_cast<unsigned long long>(chunkId));
  const char* var = n == 1 ? "MFS_TEST_CS1_HDD" : "MFS_TEST_CS2_HDD";
  const char* hdd = std::getenv(var);
  if (!hdd) return 0;
  int changed = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(hdd)) {
    if (!e.is_regular_file() || e.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::fstream f(e.path(), std::ios::in | std::ios::out | std::ios::binary);
    const std::streamoff at = std::streamoff(8192 + dataOffset);  // after the 8 KiB header
    char c = 0;
    f.seekg(at);
    f.read(&c, 1);
    c = char(c ^ 0x40);
    f.seekp(at);
    f.write(&c, 1);
    if (f) ++changed;
  }
  return changed;
}

TEST_F(FileDataCluster, CorruptedCopyIsDetectedAndTheOtherCopyServes) {
  MFS_REQUIRE_CLUSTER_TOOLS();
  const uint64_t size = 300000;
  const uint32_t inode = NewFile(2, "corrupt");
  ASSERT_EQ(0, WriteThroughWriter(inode, 0, size, 13));
  uint64_t len = 0, id = 0;
  uint32_t ver = 0;
  THostList list;
  uint16_t count = 0;
  ASSERT_EQ(0, client_->ReadChunk(inode, 0, len, id, ver, list, count));
  ASSERT_EQ(2, count) << "goal 2 needs both chunk servers";
  const int bad = ServerNumber(list[0]);
  ASSERT_NE(0, bad);
  ASSERT_EQ(1, CorruptChunkFiles(bad, id, 70000));  // inside block 1

  // Straight from each copy: the damaged one never passes as data.
  for (uint16_t i = 0; i < count; ++i) {
    SCOPED_TRACE(testing::Message() << "server " << ServerNumber(list[i]));
    TSocket s = TcpSocket();
    ASSERT_EQ(0, TcpConnect(s, list[i].addr, list[i].port, 2000));
    std::vector<uint8_t> buf(size);
    const int32_t r = client_->ReadBlock(s, id, ver, 0, uint32_t(size), buf.data());
    TcpClose(s, 1000);
    if (ServerNumber(list[i]) == bad) {
      EXPECT_EQ(-1, r);
    } else {
      EXPECT_EQ(0, r);
      EXPECT_EQ(-1, FirstMismatch(buf.data(), size, 0, 13));
    }
  }
  // The reader, whichever copy the master names first, delivers the right data.
  ExpectReaderSees(inode, 0, size, 13);
}

// Starts (or lets go on) a killed (or frozen) chunk server again whatever happens in the test.
struct ServerBack {
  int n = 0;
  const char* how = "cs-start";
  ~ServerBack() {
    if (n) test::RunClusterScript(std::string(how) + " " + std::to_string(n));
  }
};

// The chunk server whose chunk file was written last (goal 1: the one holding the chunk being
// written), or 0.
int ServerWritingLast() {
  int best = 0;
  std::filesystem::file_time_type newest{};
  for (int n : {1, 2}) {
    const char* hdd = std::getenv(n == 1 ? "MFS_TEST_CS1_HDD" : "MFS_TEST_CS2_HDD");
    if (!hdd) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(hdd)) {
      if (!e.is_regular_file() || e.path().filename().string().rfind("chunk_", 0) != 0) continue;
      if (best == 0 || e.last_write_time() > newest) {
        newest = e.last_write_time();
        best = n;
      }
    }
  }
  return best;
}

// A chunk server fails while a goal-2 upload streams into every chunk through it: killed at
// about 10 % or 50 %, or frozen past the chunk-server time-out. The other copy carries it: the
// failed chunks are asked for again and written again, and the file is whole. The streams
// wait at that point in their chunks until the fault is made (with the clock held, so no pause
// lets go of a chunk meanwhile).
TEST_F(FileDataCluster, GoalTwoUploadSurvivesALostOrFrozenChunkServer) {
  MFS_REQUIRE_CLUSTER_SCRIPT();
  const test::MountOracle mount(test::Cluster().mount);
  ASSERT_TRUE(mount.ok());
  struct Case {
    const char* fault;  // the cluster script's command
    const char* back;
    uint64_t at;        // how far into each chunk the streams wait
    uint32_t frozenMs;  // a freeze lasts this long
  } cases[] = {
      {"cs-kill", "cs-start", MFSCHUNKSIZE / 10, 0},
      {"cs-kill", "cs-start", MFSCHUNKSIZE / 2, 0},
      {"cs-freeze", "cs-thaw", MFSCHUNKSIZE / 10, 6000},
  };
  const uint64_t size = 4 * MFSCHUNKSIZE;
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fault << " at " << c.at);
    // Frozen, a server stays silent past this time-out: each try meets it until it goes on.
    test::CsIoTimeout ioTimeout(c.frozenMs ? 1500 : 0);
    ServerBack back{0, c.back};
    std::atomic<bool> faulted{false};
    std::thread thaw;
    std::optional<test::ManualClock> held(std::in_place);
    const std::string name = "survives" + std::to_string(++i);
    const uint8_t seed = uint8_t(17 + i);
    const TMfsUploadResult r = StreamInto(
        2, name, size, seed, 4, 0,
        [&](size_t report) {
          if (report != 8) return;
          if (test::RunClusterScript(std::string(c.fault) + " 2") == 0) back.n = 2;
          faulted = true;
          // Frozen: the streams meet the silent server for a while, then it goes on.
          if (c.frozenMs && back.n) thaw = std::thread([&c] {
            SleepMs(c.frozenMs);
            test::RunClusterScript(std::string(c.back) + " 2");
          });
        },
        [&](uint64_t pos) {
          for (int w = 0; w < 6000 && !faulted && pos % MFSCHUNKSIZE >= c.at; ++w) SleepMs(10);
        });
    if (thaw.joinable()) thaw.join();
    held.reset();  // the keep-alive runs by the clock: held, no NOP kept the master link
    ASSERT_TRUE(faulted) << "the upload ended before the fault (end " << int(r.end) << ")";
    ASSERT_EQ(2, back.n) << c.fault << " failed";
    EXPECT_EQ(TMfsUploadEnd::kDone, r.end) << r.result;
    EXPECT_EQ(size, r.acked);
    std::string data;
    ASSERT_TRUE(mount.ReadFile(MountPath(2, name), data));
    ASSERT_EQ(size, data.size());
    EXPECT_EQ(-1, FirstMismatch(reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0, seed));
    EXPECT_EQ(0, UnlinkSettled(goalDir_[2], name));
    back.n = 0;
    test::RunClusterScript("cs-start 2");
  }
}

// Goal 1: the only server holding the chunk is killed while the upload writes it, early, late,
// or after it acknowledged every byte but before the commit (then it never stored the data:
// it was killed before closing the chunk). The upload either ends whole or fails; done, the
// file reads back byte for byte once the server is back.
TEST_F(FileDataCluster, GoalOneUploadLosingItsOnlyServerIsWholeOrFails) {
  MFS_REQUIRE_CLUSTER_TOOLS();
  const test::MountOracle mount(test::Cluster().mount);
  ASSERT_TRUE(mount.ok());
  const uint64_t size = 60000000;  // one chunk: one stream, reporting on the writing thread
  const size_t reports = size_t((size + 262143) / 262144);
  int i = 0;
  for (size_t at : {size_t(2), reports / 2, reports - 1, reports}) {
    SCOPED_TRACE(testing::Message() << "killed at report " << at << " of " << reports);
    test::ChunkRetries few(3, 500, 1000);
    ServerBack back;
    const std::string name = "only" + std::to_string(++i);
    const uint8_t seed = uint8_t(40 + i);
    const TMfsUploadResult r = StreamInto(1, name, size, seed, 1, 0, [&](size_t report) {
      if (report != at) return;
      const int n = ServerWritingLast();
      if (n && test::RunClusterScript("cs-kill " + std::to_string(n)) == 0) back.n = n;
      // The upload goes on once the master has seen the server go: a death in the last
      // instant before the commit cannot be told from one just after it.
      const std::string port = std::getenv(n == 1 ? "MFS_TEST_CS1_PORT" : "MFS_TEST_CS2_PORT");
      for (int w = 0; w < 100 && test::ClusterCli("-SCS").find("Disconnected chunk servers:\t" +
                                                                test::Cluster().master + "\t" + port) == std::string::npos;
           ++w)
        SleepMs(100);
    });
    ASSERT_NE(0, back.n) << "no server was killed";
    test::RunClusterScript("cs-start " + std::to_string(back.n));
    back.n = 0;
    if (r.end != TMfsUploadEnd::kDone) {
      EXPECT_EQ(TMfsUploadEnd::kWriteFailed, r.end);
      continue;
    }
    std::string data;
    ASSERT_TRUE(mount.ReadFile(MountPath(1, name), data));
    ASSERT_EQ(size, data.size());
    EXPECT_EQ(-1, FirstMismatch(reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0, seed));
  }
}

// Every chain fails: with both chunk servers killed the upload ends as a write failure
// within its tries, never as done.
TEST_F(FileDataCluster, StreamedUploadFailsWhenEveryChunkServerDies) {
  MFS_REQUIRE_CLUSTER_SCRIPT();
  test::ChunkRetries few(3, 200, 400);
  ServerBack back1, back2;
  std::atomic<bool> killed{false};
  test::ManualClock held;
  const uint64_t size = 2 * MFSCHUNKSIZE;
  const TMfsUploadResult r = StreamInto(
      2, "lost-servers", size, 17, 2, 0,
      [&](size_t report) {
        if (report != 8) return;
        if (test::RunClusterScript("cs-kill 1") == 0) back1.n = 1;
        if (test::RunClusterScript("cs-kill 2") == 0) back2.n = 2;
        killed = true;
      },
      [&](uint64_t pos) {
        for (int i = 0; i < 6000 && !killed && pos % MFSCHUNKSIZE >= 16 * 1048576; ++i) SleepMs(10);
      });
  ASSERT_TRUE(killed) << "the upload ended before the kill was tried (end " << int(r.end) << ")";
  ASSERT_EQ(1, back1.n);
  ASSERT_EQ(2, back2.n);
  EXPECT_EQ(TMfsUploadEnd::kWriteFailed, r.end);
  EXPECT_LT(r.acked, size);
}


// A chunk's write ends with WRITE_FINISH, which a MooseFS 3.0 chunk server does not answer:
// the connection goes back to the session's pool, and the next chunk written to that server
// (here another file's) takes it, its write open sent with the first data without waiting
// for a status; afterwards it still serves a read. One connection for all of it.
TEST_F(FileDataCluster, WriteFinishIsUnansweredAndTheConnectionServesOn) {
  const uint32_t first = NewFile(1, "finish-1");
  TChunkWriteLease lease;
  int32_t r = -1;
  for (int i = 0; i < 30 && (r = AskChunkForWrite(*client_, first, 0, lease)) != 0; ++i) SleepMs(500);
  ASSERT_EQ(0, r);
  const host_rec server = lease.list[0];
  std::vector<uint8_t> data;
  uint32_t second = 0;
  TChunkWriteLease next;
  {
    test::ManualClock held;  // the pool's idle time does not pass meanwhile
    client_->ChunkServerPool().CloseAll();
    auto writeBlock = [&](TCsConnection& conn, const TChunkWriteLease& l, uint8_t seed) {
      Fill(data, 0, 4096, seed);
      EXPECT_EQ(0, client_->WriteBlockInit(conn.Sock(), l.chunkId, l.chunkVer, l.list, l.count));
      EXPECT_EQ(0, client_->WriteBlockData(conn.Sock(), l.chunkId, 1, 0, 0, data.data(), 4096));
      EXPECT_EQ(0, client_->WriteBlockReadStatus(conn.Sock(), l.chunkId, 0));
      EXPECT_EQ(0, client_->WriteBlockReadStatus(conn.Sock(), l.chunkId, 1));
    };
    TCsConnection one(*client_);
    ASSERT_EQ(0, ConnectChunkWrite(lease, 0, one));
    EXPECT_FALSE(one.Reused());
    const TSocket sock = one.Sock();
    writeBlock(one, lease, 21);
    FinishChunkWrite(*client_, one, lease.chunkId, lease.chunkVer);
    EXPECT_EQ(1u, client_->ChunkServerPool().Kept()) << "the finished write's connection was not kept";
    ASSERT_EQ(0, client_->WriteChunkDone(first, lease.chunkId, 4096));

    // Another file whose chunk the master puts on the same server.
    for (int k = 0; k < 20 && second == 0; ++k) {
      const uint32_t inode = NewFile(1, "finish-" + std::to_string(k + 2));
      ASSERT_EQ(0, AskChunkForWrite(*client_, inode, 0, next));
      if (next.list[0].addr == server.addr && next.list[0].port == server.port)
        second = inode;
      else
        EXPECT_EQ(0, client_->WriteChunkDone(inode, next.chunkId, 0));
    }
    ASSERT_NE(0u, second) << "the master never chose the same chunk server again";

    // An answer to WRITE_FINISH would be read as this write's first status.
    TCsConnection two(*client_);
    ASSERT_EQ(0, ConnectChunkWrite(next, 0, two));
    EXPECT_TRUE(two.Reused() && two.Sock() == sock) << "the next chunk's write made a connection of its own";
    writeBlock(two, next, 22);
    FinishChunkWrite(*client_, two, next.chunkId, next.chunkVer);
    ASSERT_EQ(0, client_->WriteChunkDone(second, next.chunkId, 4096));

    SleepMs(500);
    TCsConnection read(*client_);
    ASSERT_TRUE(read.Open(server, kChunkServerKeepMs, cs::kReaderConnectTimeoutMs, 0, false));
    EXPECT_TRUE(read.Reused() && read.Sock() == sock) << "the connection was not kept after the second write";
    EXPECT_FALSE(TcpReadable(read.Sock())) << "the chunk server answered WRITE_FINISH or closed the connection";
    std::vector<uint8_t> back(4096);
    EXPECT_EQ(0, client_->ReadBlock(read.Sock(), next.chunkId, next.chunkVer, 0, 4096, back.data()));
    EXPECT_TRUE(back == data);
    read.Touch();
    read.Keep();
  }
  ExpectReaderSees(first, 0, 4096, 21);
  ExpectReaderSees(second, 0, 4096, 22);
}

}  // namespace
}  // namespace mfs
