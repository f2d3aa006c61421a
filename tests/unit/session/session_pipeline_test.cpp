// Several requests in one send: they reach the master in one round trip, each caller gets
// its own answer in order (the master's NOPs skipped), and a link lost halfway fails the
// steps whose answers it took, never handing one step another's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fake_master.h"
#include "session/mfs_client.h"
#include "session/mfs_fuse_msgs.h"

namespace mfs {
namespace {

using test::Answer;
using test::Bytes;
using test::BytesBuilder;
using test::Cat;
using test::FakeMasterSession;
using test::FakeMsg;
using test::FakeReply;
using test::NopPacket;

// A LOOKUP answer naming inode 100 + the parent asked about.
Bytes LookupAnswer(const FakeMsg& m) {
  const uint32_t parent = GetU32(m.payload().data());
  Bytes attrs(kAttrBlockSize, 0);
  attrs[0] = 'f';
  return Answer(m, BytesBuilder().u32(100 + parent).bytes(attrs));
}

struct Outcome {
  int32_t r = 99;
  uint32_t inode = 0;
};

// Three lookups of parents 1, 2, 3 and a STATFS between them, as one pipeline.
void RunFour(TMfsClient& c, Outcome (&out)[3], int32_t& statfs, int64_t& avail) {
  TUnixAttrs a;
  int64_t total = 0, trash = 0, reserved = 0;
  uint32_t inodes = 0;
  c.Pipelined({
      [&] { out[0].r = c.Lookup(1, "x", out[0].inode, a); },
      [&] { statfs = c.StatFs(total, avail, trash, reserved, inodes); },
      [&] { out[1].r = c.Lookup(2, "x", out[1].inode, a); },
      [&] { out[2].r = c.Lookup(3, "x", out[2].inode, a); },
  });
}

TEST(Pipeline, RequestsGoInOneRoundTripAndAnswersReachTheirOwnSteps) {
  struct Case {
    const char* what;
    bool nops;  // the master sends NOPs ahead of every answer
  };
  for (const Case& k : {Case{"plain", false}, Case{"with NOPs", true}}) {
    SCOPED_TRACE(k.what);
    FakeMasterSession s([&](const FakeMsg& m) {
      Bytes a = m.type == CLTOMA_FUSE_STATFS
                    ? Answer(m, BytesBuilder().u64(1).u64(777).u64(0).u64(0).u32(5))
                    : LookupAnswer(m);
      return FakeReply::Send(k.nops ? Cat({NopPacket(), a}) : a);
    });
    ASSERT_TRUE(s.ok());
    Outcome out[3];
    int32_t statfs = 99;
    int64_t avail = 0;
    RunFour(s.client(), out, statfs, avail);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(0, out[i].r) << i;
      EXPECT_EQ(uint32_t(101 + i), out[i].inode) << i;
    }
    EXPECT_EQ(0, statfs);
    EXPECT_EQ(777, avail);
    EXPECT_EQ(4u, s.requests().size());
    EXPECT_EQ(1, test::RoundTrips(s.master().messages()));
    EXPECT_TRUE(s.client().GetConnected());
    // The session goes on with plain exchanges.
    uint32_t inode = 0;
    TUnixAttrs a;
    EXPECT_EQ(0, s.client().Lookup(7, "x", inode, a));
    EXPECT_EQ(107u, inode);
    // Every request under a message id of its own, never the master's 0.
    std::vector<uint32_t> ids;
    for (const FakeMsg& m : s.requests()) ids.push_back(m.msgId());
    ASSERT_EQ(5u, ids.size());
    std::sort(ids.begin(), ids.end());
    EXPECT_NE(0u, ids[0]);
    EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end()));
  }
}

// The link drops after the master has answered the first `answered` requests: those steps
// keep their answers, every later one fails as a lost link, and the session is disconnected.
TEST(Pipeline, ALinkLostHalfwayFailsEveryStepAfterIt) {
  for (int answered : {0, 1, 3}) {
    SCOPED_TRACE(answered);
    int seen = 0;
    FakeMasterSession s([&](const FakeMsg& m) {
      const Bytes a = m.type == CLTOMA_FUSE_STATFS
                          ? Answer(m, BytesBuilder().u64(1).u64(777).u64(0).u64(0).u32(5))
                          : LookupAnswer(m);
      return seen++ < answered ? FakeReply::Send(a) : FakeReply::Close();
    });
    ASSERT_TRUE(s.ok());
    Outcome out[3];
    int32_t statfs = 99;
    int64_t avail = 0;
    RunFour(s.client(), out, statfs, avail);
    const int32_t results[4] = {out[0].r, statfs, out[1].r, out[2].r};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(i < answered ? 0 : -1, results[i]) << i;
    EXPECT_EQ(answered > 0 ? 101u : 0u, out[0].inode);
    EXPECT_EQ(0u, out[2].inode);
    EXPECT_FALSE(s.client().GetConnected());
  }
}

// A step whose request differs the second time (a caller's bug) must not read the answer of
// another: it and every later step fail, and the stream is given up.
TEST(Pipeline, AStepThatChangesItsRequestFailsTheRest) {
  FakeMasterSession s([](const FakeMsg& m) { return FakeReply::Send(LookupAnswer(m)); });
  ASSERT_TRUE(s.ok());
  TMfsClient& c = s.client();
  uint32_t parent = 1, i1 = 0, i2 = 0;
  int32_t r1 = 99, r2 = 99;
  TUnixAttrs a;
  c.Pipelined({[&] { r1 = c.Lookup(parent++, "x", i1, a); }, [&] { r2 = c.Lookup(9, "x", i2, a); }});
  EXPECT_EQ(-1, r1);
  EXPECT_EQ(-1, r2);
  EXPECT_FALSE(c.GetConnected());
}

}  // namespace
}  // namespace mfs
