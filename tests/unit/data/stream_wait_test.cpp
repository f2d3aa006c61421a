// Streamed transfers while a stream waits out a failing chunk server: the calling thread is
// not held in the wait. It ticks at least once a second, and an abort answered in a tick ends
// the transfer within a second, the streams' pauses cut short.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "base/fault_wait.h"
#include "base/mfs_const.h"
#include "data/mfs_stream_download.h"
#include "data/mfs_stream_upload.h"
#include "fake_chunkserver.h"
#include "fake_file_master.h"
#include "file_data_rig.h"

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

}  // namespace
}  // namespace mfs::test
