// Streamed transfers while a stream waits out a failing chunk server: the calling thread is
// not held in the wait. It ticks at least once a second, and an abort answered in a tick ends
// the transfer within a second, the streams' pauses cut short.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/fault_wait.h"
#include "base/mfs_const.h"
#include "data/mfs_stream_download.h"
#include "data/mfs_stream_upload.h"
#include "fake_chunkserver.h"
#include "fake_file_master.h"
#include "file_data_rig.h"
#include "platform/platform.h"

namespace mfs::test {
namespace {

using TClock = std::chrono::steady_clock;

constexpr uint64_t kBlock = MFSBLOCKSIZE;

class StreamWaitTest : public FileDataTest {
 protected:
  void TearDown() override { SetFaultWaitPolicy(saved_); }
  TFaultWaitPolicy saved_ = FaultWaitPolicy();
};

struct Ticks {
  std::vector<TClock::time_point> at;
  TClock::time_point start = TClock::now();
  TClock::time_point end;
  // The longest time without a tick, from the start to the last tick.
  long long LongestGapMs() const {
    long long gap = 0;
    TClock::time_point before = start;
    for (const auto& t : at) {
      gap = std::max<long long>(gap, std::chrono::duration_cast<std::chrono::milliseconds>(t - before).count());
      before = t;
    }
    return gap;
  }
  long long AfterLastMs() const {
    return at.empty() ? -1 : std::chrono::duration_cast<std::chrono::milliseconds>(end - at.back()).count();
  }
};

// Every try fails at the server, with pauses of a second and tries enough for 7 s of waiting:
// the third tick aborts.
TEST_F(StreamWaitTest, TicksWhileAStreamWaitsAndAnAbortThereEndsIt) {
  constexpr size_t kAbortAt = 3;
  struct Case {
    bool upload;
    uint32_t streams;
    uint64_t length;
  };
  const Case cases[] = {
      {true, 1, 5 * kBlock + 7},
      {true, 2, MFSCHUNKSIZE + 3 * kBlock},
      {false, 1, 5 * kBlock + 7},
      {false, 3, 9 * kBlock},
  };
  uint32_t inode = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.upload ? "upload" : "download") << ", streams " << c.streams);
    ++inode;
    SetFaultWaitPolicy({1000, 1000, 60000, 8});
    const CsBytes data = Pattern(c.length, inode);
    if (!c.upload) rig.Seed(inode, 0, data);
    rig.cs.SetFault(c.upload ? CsFault::kBadStatus : CsFault::kCloseMidMessage, 0, true);
    Ticks ticks;
    auto tick = [&] {
      ticks.at.push_back(TClock::now());
      return ticks.at.size() == kAbortAt;
    };
    if (c.upload) {
      TMfsUploadOptions o;
      o.streams = c.streams;
      o.tick = tick;
      const TMfsUploadResult r = MfsStreamUpload(
          rig.client(), inode, c.length,
          [&](uint32_t, uint64_t pos, uint8_t* buf, uint32_t n) {
            std::memcpy(buf, data.data() + pos, n);
            return true;
          },
          [](uint64_t) { return false; }, o);
      ticks.end = TClock::now();
      EXPECT_EQ(TMfsUploadEnd::kAborted, r.end);
    } else {
      TMfsDownloadOptions o;
      o.streams = c.streams;
      o.piece = 4 * kBlock;
      o.tick = tick;
      const TMfsDownloadResult r =
          MfsStreamDownload(rig.client(), inode, c.length, [](const uint8_t*, uint32_t) { return true; }, o);
      ticks.end = TClock::now();
      EXPECT_EQ(TMfsDownloadEnd::kStopped, r.end);
    }
    rig.cs.ClearFault();
    EXPECT_EQ(kAbortAt, ticks.at.size());
    EXPECT_LE(ticks.LongestGapMs(), 1400);
    EXPECT_GE(ticks.AfterLastMs(), 0);
    EXPECT_LT(ticks.AfterLastMs(), 1000) << "the abort was not seen in the pause";
  }
}

// The threads that read the library's clock while RecordingTicks is its source.
std::mutex g_clockLock;
std::set<std::thread::id> g_clockThreads;
uint32_t RecordingTicks() {
  std::lock_guard<std::mutex> g(g_clockLock);
  g_clockThreads.insert(std::this_thread::get_id());
  return 1000;
}

// A file of one stream that meets no fault is written or read by the calling thread alone,
// also with a tick (a thread's start costs more than a small file's whole transfer under
// Wine). A stream reads the clock as it works, so a thread of its own shows among those that
// read it.
TEST_F(StreamWaitTest, OneStreamWithoutAFaultStartsNoThread) {
  uint32_t inode = 760;
  for (bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    ++inode;
    const uint64_t length = 3 * kBlock + 5;
    const CsBytes data = Pattern(length, inode);
    if (!upload) rig.Seed(inode, 0, data);
    auto tick = [] { return false; };
    {
      std::lock_guard<std::mutex> g(g_clockLock);
      g_clockThreads.clear();
    }
    SetTickSource(&RecordingTicks);
    bool done = false;
    if (upload) {
      TMfsUploadOptions o;
      o.streams = 1;
      o.tick = tick;
      done = MfsStreamUpload(
                 rig.client(), inode, length,
                 [&](uint32_t, uint64_t pos, uint8_t* buf, uint32_t n) {
                   std::memcpy(buf, data.data() + pos, n);
                   return true;
                 },
                 [](uint64_t) { return false; }, o)
                 .end == TMfsUploadEnd::kDone;
    } else {
      TMfsDownloadOptions o;
      o.streams = 1;
      o.piece = 4 * kBlock;
      o.tick = tick;
      CsBytes got;
      done = MfsStreamDownload(rig.client(), inode, length,
                               [&](const uint8_t* buf, uint32_t n) {
                                 got.insert(got.end(), buf, buf + n);
                                 return true;
                               },
                               o)
                 .end == TMfsDownloadEnd::kDone;
      EXPECT_TRUE(got == data);
    }
    SetTickSource(nullptr);
    EXPECT_TRUE(done);
    std::lock_guard<std::mutex> g(g_clockLock);
    EXPECT_EQ(1u, g_clockThreads.size()) << "a thread was started";
    EXPECT_EQ(1u, g_clockThreads.count(std::this_thread::get_id()));
  }
}

}  // namespace
}  // namespace mfs::test
