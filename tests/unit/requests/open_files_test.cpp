// The files a session holds open for several transfers at once: a transfer that ends names
// the files the others still hold, so the master does not release them under their feet.
#include <gtest/gtest.h>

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
  EXPECT_EQ(0, c.ReleaseFile(9));
  EXPECT_EQ(0, c.ReleaseFile(7));
  EXPECT_EQ(0, c.ReleaseFile(7));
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
  const std::vector<Bytes> r = Releases(s, 1);
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(Bytes(BytesBuilder().u32(5)), r[0]);
}

}  // namespace
}  // namespace mfs
