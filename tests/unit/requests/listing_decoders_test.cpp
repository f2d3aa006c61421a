// The listing decoders over canned answers: whole listings, truncated last entries, zero and
// oversized name lengths, trash and reserved entries; and the listing requests' cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "meta_session.h"

namespace mfs::test {
namespace {

Bytes Attr(char type, uint64_t length) {
  return BytesBuilder().u8(uint8_t(type)).u16(0xC1A4).u32(1).u32(2).u32(3).u32(4).u32(5).u32(6)
      .u64(length);
}
Bytes DirEntry(const std::string& name, uint32_t inode, char type = 'f', uint64_t len = 9) {
  return Cat({BytesBuilder().u8(uint8_t(name.size())).str(name).u32(inode), Attr(type, len)});
}
Bytes TrashEntry(const std::string& name, uint32_t inode) {
  return BytesBuilder().u8(uint8_t(name.size())).str(name).u32(inode);
}

struct Cursor {
  explicit Cursor(const Bytes& b) : d(b.data()), n(uint32_t(b.size())) {}
  const uint8_t* d;
  uint32_t n;
};

TEST(DirPlusItem, WalksEveryEntryThenStops) {
  const Bytes list = Cat({DirEntry("a", 5), DirEntry("bc", 6, 'q', 500)});
  ASSERT_EQ(list.size(), 83u);
  Cursor c(list);
  uint32_t ino = 0;
  TMfsName name;
  TUnixAttrs a;
  a.attr_rdev = 77;
  ASSERT_EQ(TMfsClient::GetDirPlusItem(c.d, c.n, ino, name, a), 0);
  EXPECT_STREQ(name, "a");
  EXPECT_EQ(ino, 5u);
  EXPECT_EQ(a.attr_type, 'f');
  EXPECT_EQ(a.attr_length, 9u);
  EXPECT_EQ(a.attr_rdev, 0u);
  EXPECT_EQ(c.n, 42u);
  ASSERT_EQ(TMfsClient::GetDirPlusItem(c.d, c.n, ino, name, a), 0);
  EXPECT_STREQ(name, "bc");
  EXPECT_EQ(ino, 6u);
  EXPECT_EQ(a.attr_length, 0u) << "a FIFO has no length";
  EXPECT_EQ(c.n, 0u);
  EXPECT_EQ(c.d, list.data() + list.size());
  EXPECT_EQ(TMfsClient::GetDirPlusItem(c.d, c.n, ino, name, a), -1);
  EXPECT_EQ(TMfsClient::GetDirPlusItem(c.d, c.n, ino, name, a), -1);
  EXPECT_EQ(c.n, 0u);
}

// Remainders that do not hold a whole entry: told apart from the normal end, and the cursor
// stays on them (a caller that goes on gets the same answer, never a name read out of the
// middle of an entry).
struct Broken {
  const char* what;
  Bytes rest;
};

TEST(DirPlusItem, RefusesWhatIsNotAWholeEntry) {
  const Broken cases[] = {
      {"39 bytes left", Bytes(39, 1)},
      {"one byte left", Bytes{0}},
      {"zero name length", Cat({Bytes{0}, Bytes(60, 1)})},
      {"name of 20 with 50 bytes left", Cat({Bytes{20}, Bytes(49, 1)})},
      {"name of 255 in a short rest", Cat({Bytes{255}, Bytes(100, 1)})},
      {"name one byte short", Cat({Bytes{3}, Bytes(41, 1)})},
      {"name holding a zero byte", DirEntry(std::string("a\0b", 3), 5)},
  };
  for (const Broken& k : cases) {
    Cursor c(k.rest);
    uint32_t ino = 7;
    TMfsName name;
    std::memset(name, 'Z', sizeof name);
    TUnixAttrs a;
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(TMfsClient::GetDirPlusItem(c.d, c.n, ino, name, a), kMfsListingMalformed)
          << k.what;
      EXPECT_EQ(c.n, k.rest.size()) << k.what;
      EXPECT_EQ(c.d, k.rest.data()) << k.what;
    }
    EXPECT_EQ(ino, 7u) << k.what;
    EXPECT_EQ(name[0], 'Z') << k.what;
  }
  // Good entries before a bad rest are delivered, then the bad rest is reported.
  const Bytes mixed = Cat({DirEntry("a", 5), DirEntry(std::string("b\0", 2), 6), DirEntry("c", 7)});
  Cursor m(mixed);
  uint32_t ino;
  TMfsName name;
  TUnixAttrs a;
  EXPECT_EQ(TMfsClient::GetDirPlusItem(m.d, m.n, ino, name, a), 0);
  EXPECT_EQ(TMfsClient::GetDirPlusItem(m.d, m.n, ino, name, a), kMfsListingMalformed);
  const uint8_t* none = nullptr;
  uint32_t n = 100;
  EXPECT_EQ(TMfsClient::GetDirPlusItem(none, n, ino, name, a), -1) << "no cursor: the end";
}

TEST(DirPlusItem, TakesAFullLengthNameAndTheLastEntryExactly) {
  const std::string longName(255, 'x');
  const Bytes list = Cat({DirEntry(longName, 9), DirEntry("z", 10)});
  Cursor c(list);
  uint32_t ino;
  TMfsName name;
  TUnixAttrs a;
  ASSERT_EQ(TMfsClient::GetDirPlusItem(c.d, c.n, ino, name, a), 0);
  EXPECT_EQ(std::string(name), longName);
  ASSERT_EQ(TMfsClient::GetDirPlusItem(c.d, c.n, ino, name, a), 0);
  EXPECT_STREQ(name, "z");
  // The same last entry cut by one byte is refused.
  const Bytes cut(list.begin(), list.end() - 1);
  Cursor k(cut);
  ASSERT_EQ(TMfsClient::GetDirPlusItem(k.d, k.n, ino, name, a), 0);
  EXPECT_EQ(TMfsClient::GetDirPlusItem(k.d, k.n, ino, name, a), kMfsListingMalformed);
}

TEST(TrashItem, WalksTrashAndReservedEntries) {
  const std::string longName(255, 'n');
  // Trash names carry "|" where the path had "/".
  const Bytes list = Cat({TrashEntry("dir|file.txt", 21), TrashEntry(longName, 22), Bytes{3, 'a'}});
  for (auto decode : {&TMfsClient::GetTrashItem, &TMfsClient::GetReservedItem}) {
    Cursor c(list);
    uint32_t ino = 0;
    TMfsName name;
    ASSERT_EQ(decode(c.d, c.n, ino, name), 0);
    EXPECT_STREQ(name, "dir|file.txt");
    EXPECT_EQ(ino, 21u);
    ASSERT_EQ(decode(c.d, c.n, ino, name), 0);
    EXPECT_EQ(std::string(name), longName);
    EXPECT_EQ(ino, 22u);
    EXPECT_EQ(c.n, 2u);
    EXPECT_EQ(decode(c.d, c.n, ino, name), kMfsListingMalformed) << "two bytes are not an entry";
    EXPECT_EQ(c.n, 2u);
  }
  const Broken cases[] = {
      {"5 bytes left", Bytes{1, 'a', 0, 0, 0}},
      {"zero name length", Bytes{0, 'a', 0, 0, 0, 1}},
      {"name longer than the rest", Bytes{9, 'a', 0, 0, 0, 1, 2, 3}},
      {"name holding a zero byte", Bytes{2, 'a', 0, 0, 0, 0, 1}},
  };
  for (auto decode : {&TMfsClient::GetTrashItem, &TMfsClient::GetReservedItem}) {
    for (const Broken& k : cases) {
      Cursor c(k.rest);
      uint32_t ino = 7;
      TMfsName name;
      EXPECT_EQ(decode(c.d, c.n, ino, name), kMfsListingMalformed) << k.what;
      EXPECT_EQ(c.n, k.rest.size()) << k.what;
      EXPECT_EQ(ino, 7u) << k.what;
    }
  }
}

// The listing request leaves the whole answer to the cursor: a listing of whole entries, or
// one byte for the master's status, and nothing marks the session disconnected.
TEST(ListingRequest, CursorCoversTheAnswer) {
  struct Case {
    const char* what;
    Bytes answer;
    int32_t result;
    uint32_t entries;
    int32_t end;  // how the walk ends
  };
  const Bytes big = [] {
    Bytes b;
    for (int i = 0; i < 3000; ++i) {
      const Bytes e = DirEntry("entry" + std::to_string(i), 100 + i);
      b.insert(b.end(), e.begin(), e.end());
    }
    return b;
  }();
  const Case cases[] = {
      {"empty directory", {}, 0, 0, -1},
      {"status 3", Bytes{3}, 3, 0, kMfsListingMalformed},
      {"dot entries", Cat({DirEntry(".", 1, 'd'), DirEntry("..", 1, 'd')}), 0, 2, -1},
      {"3000 entries", big, 0, 3000, -1},
  };
  MetaSession s;
  ASSERT_TRUE(s.ok());
  TMfsPkt pkt;
  s.client().PacketInit(pkt);
  for (const Case& k : cases) {
    s.answerWith(k.answer);
    const uint8_t* d = nullptr;
    uint32_t n = 99;
    EXPECT_EQ(s.client().GetDirPlus(pkt, 1, d, n, true), k.result) << k.what;
    EXPECT_NE(d, nullptr) << k.what;
    EXPECT_EQ(n, k.answer.size()) << k.what;
    uint32_t ino, count = 0;
    TMfsName name;
    TUnixAttrs a;
    int32_t r;
    while ((r = TMfsClient::GetDirPlusItem(d, n, ino, name, a)) == 0) ++count;
    EXPECT_EQ(count, k.entries) << k.what;
    EXPECT_EQ(r, k.end) << k.what;
    EXPECT_TRUE(s.client().GetConnected()) << k.what;
  }
  s.client().PacketFree(pkt);
}

// A listing that is not whole entries (cut short, even by one byte; a zero name length; a
// name holding a zero byte) is a malformed answer: no cursor, and the session is marked
// disconnected, so the listing is asked again on a new registration instead of showing a
// folder with entries missing.
TEST(ListingRequest, AListingNotOfWholeEntriesIsMalformed) {
  const Bytes three = Cat({DirEntry("a", 5), DirEntry("b", 6), DirEntry("c", 7)});
  const Bytes trash = Cat({TrashEntry("a", 5), TrashEntry("b", 6)});
  struct Case {
    const char* what;
    int which;  // 0 GetDirPlus, 1 GetTrash, 2 GetReserved
    Bytes answer;
  };
  const Case cases[] = {
      {"one byte short", 0, Bytes(three.begin(), three.end() - 1)},
      {"the last entry's name only", 0, Cat({DirEntry("a", 5), Bytes{2, 'b', 'c'}})},
      {"a zero name length", 0, Cat({DirEntry("a", 5), Bytes(1 + kAttrBlockSize + 4, 0)})},
      {"a name holding a zero byte", 0, Cat({DirEntry("a", 5), DirEntry(std::string("b\0c", 3), 6)})},
      {"one byte over", 0, Cat({three, Bytes{1}})},
      {"trash one byte short", 1, Bytes(trash.begin(), trash.end() - 1)},
      {"reserved one byte short", 2, Bytes(trash.begin(), trash.end() - 1)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    MetaSession s;
    ASSERT_TRUE(s.ok());
    s.answerWith(k.answer);
    TMfsPkt pkt;
    s.client().PacketInit(pkt);
    const uint8_t* d = reinterpret_cast<const uint8_t*>(&pkt);
    uint32_t n = 5;
    const int32_t r = k.which == 0   ? s.client().GetDirPlus(pkt, 1, d, n, true)
                      : k.which == 1 ? s.client().GetTrash(pkt, d, n, true)
                                     : s.client().GetReserved(pkt, d, n, true);
    EXPECT_EQ(r, 22);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(s.client().GetConnected());
    s.client().PacketFree(pkt);
  }
}

TEST(ListingRequest, TrashAndReservedListings) {
  MetaSession s;
  ASSERT_TRUE(s.ok());
  s.answerWith(Cat({TrashEntry("a|b", 30), TrashEntry("c", 31)}));
  TMfsPkt pkt;
  s.client().PacketInit(pkt);
  for (bool reserved : {false, true}) {
    const uint8_t* d = nullptr;
    uint32_t n = 0;
    const int32_t r = reserved ? s.client().GetReserved(pkt, d, n, true)
                               : s.client().GetTrash(pkt, d, n, true);
    ASSERT_EQ(r, 0);
    uint32_t ino;
    TMfsName name;
    ASSERT_EQ(TMfsClient::GetTrashItem(d, n, ino, name), 0);
    EXPECT_STREQ(name, "a|b");
    ASSERT_EQ(TMfsClient::GetTrashItem(d, n, ino, name), 0);
    EXPECT_EQ(ino, 31u);
    EXPECT_EQ(TMfsClient::GetTrashItem(d, n, ino, name), -1);
  }
  s.client().PacketFree(pkt);
}

TEST(ListingRequest, FailuresLeaveNoCursor) {
  MetaSession s;
  ASSERT_TRUE(s.ok());
  TMfsPkt pkt;
  s.client().PacketInit(pkt);
  const uint8_t* d = reinterpret_cast<const uint8_t*>(&pkt);
  uint32_t n = 5;
  // Unread answer payloads would be taken for the next answer: refused, nothing sent.
  EXPECT_EQ(s.client().GetDir(pkt, 1, d, n, false), 39);
  EXPECT_EQ(d, nullptr);
  EXPECT_TRUE(s.requests().empty());
  // The master closes the connection instead of answering.
  s.answer([](const FakeMsg&) { return FakeReply::Close(); });
  n = 5;
  EXPECT_EQ(s.client().GetDirPlus(pkt, 1, d, n, true), -1);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(s.client().GetConnected());
  s.client().PacketFree(pkt);
}

}  // namespace
}  // namespace mfs::test
