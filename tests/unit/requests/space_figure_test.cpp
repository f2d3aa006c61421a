// The free-space figure a session keeps from its last STATFS: reused for at most a second,
// and only the figure of a query that succeeded.
#include <gtest/gtest.h>

#include <atomic>

#include "fake_master.h"
#include "file_data_rig.h"
#include "session/mfs_client.h"
#include "session/mfs_fuse_msgs.h"

namespace mfs {
namespace {

using test::Answer;
using test::BytesBuilder;
using test::FakeMasterSession;
using test::FakeMsg;
using test::FakeReply;

TEST(SpaceFigure, ReusedForASecondAfterASuccessfulQuery) {
  test::ManualClock clock;
  std::atomic<int> status{0};  // 0: figures, else answered with this status
  std::atomic<uint64_t> avail{5000};
  FakeMasterSession s([&](const FakeMsg& m) {
    if (status != 0) return FakeReply::Send(test::StatusAnswer(m, uint8_t(status)));
    return FakeReply::Send(Answer(m, BytesBuilder().u64(9000).u64(avail).u64(0).u64(0).u32(1)));
  });
  ASSERT_TRUE(s.ok());
  TMfsClient& c = s.client();
  int64_t total = 0, got = 0, trash = 0, reserved = 0;
  uint32_t inodes = 0;
  int64_t recent = -1;
  EXPECT_FALSE(c.RecentSpaceAvail(1000, recent)) << "no query yet";

  ASSERT_EQ(0, c.StatFs(total, got, trash, reserved, inodes));
  struct Case {
    const char* what;
    uint32_t advance;
    bool reused;
  };
  for (const Case& k : {Case{"at once", 0, true}, Case{"a second later", 1000, true},
                        Case{"past a second", 1, false}}) {
    SCOPED_TRACE(k.what);
    test::ManualClock::Advance(k.advance);
    recent = -1;
    EXPECT_EQ(k.reused, c.RecentSpaceAvail(1000, recent));
    EXPECT_EQ(k.reused ? 5000 : -1, recent);
  }

  // A refused query leaves the old figure as old as it was.
  status = 5;
  avail = 7000;
  EXPECT_EQ(5, c.StatFs(total, got, trash, reserved, inodes));
  EXPECT_FALSE(c.RecentSpaceAvail(1000, recent));
  status = 0;
  ASSERT_EQ(0, c.StatFs(total, got, trash, reserved, inodes));
  EXPECT_TRUE(c.RecentSpaceAvail(1000, recent));
  EXPECT_EQ(7000, recent);
  EXPECT_EQ(3u, s.master().messagesOfType(CLTOMA_FUSE_STATFS).size());
}

}  // namespace
}  // namespace mfs
