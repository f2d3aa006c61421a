// Purge and restore of trash entries against a fake master: the inode comes from the entry
// name's prefix, only upper-case digits count, and a refused name costs no request.
#include <gtest/gtest.h>

#include <string>

#include "edit/trash_items.h"
#include "fake_master.h"

namespace dolmen {
namespace {

using mfs::test::Answer;
using mfs::test::FakeMasterSession;
using mfs::test::FakeMsg;
using mfs::test::FakeReply;

constexpr uint32_t kPurge = 460;  // CLTOMA_FUSE_PURGE
constexpr uint32_t kUndel = 458;  // CLTOMA_FUSE_UNDEL

// Reads the first four payload bytes as a big-endian number, so 00 00 00 2A gives 42. A payload
// shorter than four bytes gives 0.
uint32_t InodeOf(const FakeMsg& m) {
  auto p = m.payload();
  return p.size() < 4 ? 0 : (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

TEST(TrashItems, InodeFromTheNamePrefix) {
  struct Case {
    const char16_t* name;
    bool ok;
    uint32_t inode;
  };
  // Only eight upper-case hex digits followed by '|' are accepted. Lower case, a '-' in place of
  // '|', no separator, or only four digits are all refused, and anything after the '|' is ignored.
  const Case cases[] = {
      {u"0000002A|x", true, 42},
      {u"0000002A|whatever/with/slashes", true, 42},
      {u"FFFFFFFF|", true, 0xFFFFFFFFu},
      {u"0000002a|x", false, 0},
      {u"0000002A-x", false, 0},
      {u"0000002A", false, 0},
      {u"002A|x", false, 0},
      {u"undel", false, 0},
      {u"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(mfs::Utf16ToUtf8(c.name));
    // Starts at 7, but the value is checked only on success; nothing is asserted about it after a
    // refusal.
    uint32_t inode = 7;
    const bool ok = TrashItemInode(c.name, inode);
    EXPECT_EQ(c.ok, ok);
    if (c.ok) {
      EXPECT_EQ(c.inode, inode);
    }
  }
}

TEST(TrashItems, PurgeAndUndelSendTheInodeAndReportTheMastersVerdict) {
  struct Case {
    const char* what;
    bool (*act)(mfs::TMfsClient&, const std::u16string&);
    const char16_t* name;
    uint8_t status;
    bool requested;
    uint32_t type;
    bool result;
  };
  // A refused name, whether lower case or "undel", sends no request, and the call returns false
  // whatever status the master would have given.
  const Case cases[] = {
      {"purge", PurgeTrashItem, u"0000002A|x", 0, true, kPurge, true},
      {"purge refused", PurgeTrashItem, u"0000002A|x", 3, true, kPurge, false},
      {"purge lower case", PurgeTrashItem, u"0000002a|x", 0, false, 0, false},
      {"purge of the undelete folder", PurgeTrashItem, u"undel", 0, false, 0, false},
      {"undel whatever follows", UndelTrashItem, u"0000002A|whatever", 0, true, kUndel, true},
      {"undel lower case", UndelTrashItem, u"0000002a|x", 0, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t status = c.status;
    // Every request is answered with the case's status byte; a non-zero status (3 here) makes the
    // call return false.
    FakeMasterSession s([status](const FakeMsg& m) {
      return FakeReply::Send(mfs::test::StatusAnswer(m, status));
    }, mfs::test::FakeMasterConfig(), true);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(c.result, c.act(s.client(), c.name));
    auto reqs = s.requests();
    // The number of requests the session recorded shows whether the name cost a request at all.
    ASSERT_EQ(c.requested ? 1u : 0u, reqs.size());
    if (c.requested) {
      EXPECT_EQ(c.type, reqs[0].type);
      // The payload carries 0x2A = 42, taken from the name's "0000002A" prefix.
      EXPECT_EQ(42u, InodeOf(reqs[0]));
    }
  }
}

}  // namespace
}  // namespace dolmen
