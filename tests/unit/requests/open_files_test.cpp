// The files a session holds open for several transfers at once: a transfer that ends names
// the files the others still hold, so the master does not release them under their feet.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "fake_master.h"
#include "session/mfs_client.h"
#include "session/mfs_master_proto.h"

namespace mfs {
namespace {

using test::Bytes;
using test::BytesBuilder;
using test::FakeMasterSession;

// Payloads of every release of open files the master received, in order.
std::vector<Bytes> Releases(FakeMasterSession& s, size_t count) {
  std::vector<Bytes> out;
  for (int i = 0; i < 200; ++i) {
    out.clear();
    for (const auto& m : s.master().messagesOfType(CLTOMA_FUSE_RESERVED_INODES)) out.push_back(m.body);
    if (out.size() >= count) break;
    SleepMs(10);
  }
  return out;
}

TEST(OpenFiles, AReleaseNamesTheFilesOthersStillHold) {
  FakeMasterSession s;
  ASSERT_TRUE(s.ok());
  TMfsClient& c = s.client();
  c.NoteFileOpen(7);
  c.NoteFileOpen(9);
  c.NoteFileOpen(7);  // a second transfer of the same file
  // Each release goes with the session's next write, here a NOP.
  for (uint32_t inode : {9, 7, 7}) {
    EXPECT_EQ(0, c.ReleaseFile(inode));
    EXPECT_EQ(0, c.NopSend());
  }
  const std::vector<Bytes> r = Releases(s, 3);
  ASSERT_EQ(3u, r.size());
  EXPECT_EQ(Bytes(BytesBuilder().u32(7)), r[0]);  // 7 is held (twice, named once)
  EXPECT_EQ(Bytes(BytesBuilder().u32(7)), r[1]);  // the other transfer of 7 still runs
  EXPECT_EQ(Bytes(), r[2]);                       // nothing left open
  EXPECT_TRUE(c.OpenFiles().empty());
}

TEST(OpenFiles, ReleasingAFileNeverNotedStillTellsTheMaster) {
  FakeMasterSession s;
  ASSERT_TRUE(s.ok());
  s.client().NoteFileOpen(5);
  EXPECT_EQ(0, s.client().ReleaseFile(6));
  EXPECT_EQ(0, s.client().NopSend());
  const std::vector<Bytes> r = Releases(s, 1);
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(Bytes(BytesBuilder().u32(5)), r[0]);
}

// A release is no message of its own: it goes ahead of the session's next write in the same
// send (so the master has it before that request), releases in a row go as one, and one
// still due when the session closes is covered by the close's release of every file.
TEST(OpenFiles, ReleasesGoAheadOfTheNextWrite) {
  FakeMasterSession s([](const test::FakeMsg& m) { return test::FakeReply::Send(test::StatusAnswer(m, 3)); });
  ASSERT_TRUE(s.ok());
  TMfsClient& c = s.client();
  c.NoteFileOpen(7);
  c.NoteFileOpen(9);
  c.NoteFileOpen(5);
  EXPECT_EQ(0, c.ReleaseFile(9));
  EXPECT_EQ(0, c.ReleaseFile(7));
  EXPECT_TRUE(c.ReleaseDue());
  SleepMs(50);
  EXPECT_TRUE(s.master().messagesOfType(CLTOMA_FUSE_RESERVED_INODES).empty()) << "sent on its own";
  uint32_t inode = 0;
  TUnixAttrs a;
  EXPECT_EQ(3, c.Lookup(1, "x", inode, a));
  EXPECT_FALSE(c.ReleaseDue());
  std::vector<test::FakeMsg> m = s.master().messages();
  ASSERT_EQ(3u, m.size());  // registration, one release, the request
  EXPECT_EQ(CLTOMA_FUSE_RESERVED_INODES, m[1].type);
  EXPECT_EQ(Bytes(BytesBuilder().u32(5)), m[1].body);
  EXPECT_FALSE(m[2].afterAnswer) << "the request waited for a send of its own";

  EXPECT_EQ(0, c.ReleaseFile(5));
  EXPECT_EQ(0, c.Close());
  ASSERT_TRUE(s.master().waitForMessages(5, 2000));
  m = s.master().messages();
  ASSERT_EQ(5u, m.size());  // one release, then the close
  EXPECT_EQ(CLTOMA_FUSE_RESERVED_INODES, m[3].type);
  EXPECT_EQ(Bytes(), m[3].body);
  EXPECT_EQ(CLTOMA_FUSE_REGISTER, m[4].type);
}

// A release the master may not have taken goes again after the session registers again:
// one whose send failed (the link already broken), and one sent just before the link dropped
// (the master closed it, or was started again from its stored sessions). It is the first
// thing the new link carries, ahead of the next request.
TEST(OpenFiles, AReleaseTheMasterMayNotHaveTakenGoesAgainAfterAReconnect) {
  std::atomic<bool> closeOnRequest{false};
  FakeMasterSession s([&](const test::FakeMsg& m) {
    if (closeOnRequest) return test::FakeReply::Close();
    return test::FakeReply::Send(test::StatusAnswer(m, 3));
  });
  ASSERT_TRUE(s.ok());
  TMfsClient& c = s.client();
  c.NoteFileOpen(7);
  c.NoteFileOpen(9);
  uint32_t inode = 0;
  TUnixAttrs a;
  struct Case {
    const char* what;
    bool sendFails;
  };
  for (const Case& k : {Case{"its send failed", true}, Case{"sent as the link dropped", false}}) {
    SCOPED_TRACE(k.what);
    s.master().clearMessages();
    const int before = s.master().connections();
    if (k.sendFails) {
      // The master has closed the link: the first send after that still goes into the
      // socket (and is refused by the peer), the next one fails.
      s.master().dropConnection();
      ASSERT_TRUE(s.master().waitForNoConnection(2000));
      ASSERT_EQ(0, c.NopSend());
      SleepMs(100);
    } else {
      closeOnRequest = true;
    }
    EXPECT_EQ(0, c.ReleaseFile(9));
    EXPECT_EQ(-1, c.Lookup(1, "x", inode, a));
    closeOnRequest = false;
    EXPECT_FALSE(c.GetConnected());
    if (k.sendFails) {
      EXPECT_TRUE(s.master().messagesOfType(CLTOMA_FUSE_RESERVED_INODES).empty()) << "the send went through";
    }

    ASSERT_EQ(0, c.Connect());
    EXPECT_EQ(3, c.Lookup(1, "x", inode, a));
    std::vector<test::FakeMsg> m;
    for (const test::FakeMsg& x : s.master().messages())
      if (x.conn == before) m.push_back(x);
    ASSERT_EQ(3u, m.size()) << "re-registration, the release, the request";
    EXPECT_EQ(CLTOMA_FUSE_REGISTER, m[0].type);
    EXPECT_EQ(CLTOMA_FUSE_RESERVED_INODES, m[1].type);
    EXPECT_EQ(Bytes(BytesBuilder().u32(7)), m[1].body);
    EXPECT_FALSE(m[2].afterAnswer) << "the release went in a send of its own";
  }
}

}  // namespace
}  // namespace mfs
