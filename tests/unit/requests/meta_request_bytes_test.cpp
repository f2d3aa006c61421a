// The exact bytes of every metadata request, per master version: one table, each row sent
// to a fake master that answers with a status so nothing is decoded.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "meta_session.h"
#include "session/mfs_fuse_msgs.h"

namespace mfs::test {
namespace {

// These are the version values the fake master reports. The rows below show request layouts that
// change with them.
constexpr uint32_t kV0 = 0;            // no version reported
constexpr uint32_t kV1624 = 0x010618;  // 67096
constexpr uint32_t kV1625 = 0x010619;  // 67097
constexpr uint32_t kV1627 = 0x01061B;  // 67099
constexpr uint32_t kV1628 = 0x01061C;  // 67100
constexpr uint32_t kV30 = 0x0300EA;    // what a 3.0.117 master reports

// Defaults used by rows written {}: version 3.0, ids 0, modes 0755 and 0644, goal limits 1 to 9.
// Under these limits a goal of 0 goes out as 1 and a goal of 12 as 9.
struct Setup {
  uint32_t version = kV30;
  uint32_t uid = 0, gid = 0;
  uint32_t dmode = 0755, fmode = 0644;
  uint8_t minGoal = 1, maxGoal = 9;
};

// One row: the client settings, the call, and the message type and payload the single request must
// carry.
struct BytesCase {
  const char* name;
  Setup setup;
  std::function<void(TMfsClient&)> call;
  uint32_t cmd;
  Bytes payload;  // after the message id
};

// Holds the values that SetAttrTail expects to see encoded. 0x1A4 is 0644.
TUnixAttrs SomeAttrs() {
  TUnixAttrs a;
  a.attr_mode = 0x1A4;
  a.attr_uid = 1000;
  a.attr_gid = 100;
  a.attr_atime = -1;
  a.attr_mtime = 1700000000;
  return a;
}

Bytes SetAttrTail() {  // mode, uid, gid, atime, mtime of SomeAttrs
  return BytesBuilder().u16(0x1A4).u32(1000).u32(100).u32(0xFFFFFFFF).u32(1700000000);
}

// V, Ids, Modes and Goals each change one aspect of the defaults and leave the rest as they were.
Setup V(uint32_t version) {
  Setup s;
  s.version = version;
  return s;
}
Setup Ids(uint32_t uid, uint32_t gid) {
  Setup s;
  s.uid = uid;
  s.gid = gid;
  return s;
}
Setup Modes(uint32_t dmode, uint32_t fmode) {
  Setup s;
  s.dmode = dmode;
  s.fmode = fmode;
  return s;
}
Setup Goals(uint8_t lo, uint8_t hi) {
  Setup s;
  s.minGoal = lo;
  s.maxGoal = hi;
  return s;
}

// Wraps a listing call with PacketInit and PacketFree. Its result and outputs are ignored, since
// only the request bytes matter here.
void Listing(TMfsClient& c, const std::function<int32_t(TMfsPkt&, const uint8_t*&, uint32_t&)>& f) {
  TMfsPkt pkt;
  c.PacketInit(pkt);
  const uint8_t* d = nullptr;
  uint32_t n = 0;
  f(pkt, d, n);
  c.PacketFree(pkt);
}

// These are output sinks for calls whose results are never checked, shared by every row. gBuf
// gives a large capacity through sizeof.
uint32_t gIno;
TUnixAttrs gAttrs;
uint64_t gU64a, gU64b;
uint32_t gU32;
uint16_t gCount;
THostList gList;
char gBuf[2048];

// k255 is the longest name a length byte carries. kTarget300 is longer than that, and its bytes
// show the symlink target using a u32 length that counts the terminator, 301.
const std::string k255(255, 'n');
const std::string kTarget300(300, 't');

// Names go out as a u8 length followed by the bytes. The uid and gid come from SetAccount. A goal
// is held within the limits, and with limits 5 and 3 a goal of 1 gives 3, so the maximum is
// applied last. A dmode of 0 sends the same bytes as 0755, and 01777 sends 0x41FF. For MkNod, an
// fmode of 0 gives 0x81A4, and a sticky-only mode falls back to fmode 0600, giving 0x8180. Create
// sends the mode without type bits.
const BytesCase kCases[] = {
    // Attributes, goal, trash time
    {"GetGoal", {}, [](TMfsClient& c) { uint8_t g; c.GetGoal(5, g); }, 446,
     BytesBuilder().u32(5).u8(0)},
    {"SetGoal within limits", Ids(7, 8), [](TMfsClient& c) { c.SetGoal(5, 3); }, 448,
     BytesBuilder().u32(5).u32(7).u8(3).u8(0)},
    {"SetGoal 0 raised to the minimum", {}, [](TMfsClient& c) { c.SetGoal(5, 0); }, 448,
     BytesBuilder().u32(5).u32(0).u8(1).u8(0)},
    {"SetGoal 12 cut to the maximum", {}, [](TMfsClient& c) { c.SetGoal(5, 12); }, 448,
     BytesBuilder().u32(5).u32(0).u8(9).u8(0)},
    {"SetGoal with limits 5 and 3", Goals(5, 3), [](TMfsClient& c) { c.SetGoal(5, 1); }, 448,
     BytesBuilder().u32(5).u32(0).u8(3).u8(0)},
    {"GetTrashTime", {}, [](TMfsClient& c) { uint32_t t; c.GetTrashTime(5, t); }, 442,
     BytesBuilder().u32(5).u8(0)},
    {"SetTrashTime 0 sent as is", Ids(7, 8), [](TMfsClient& c) { c.SetTrashTime(5, 0); }, 444,
     BytesBuilder().u32(5).u32(7).u32(0).u8(0)},
    {"GetAttr, no version", V(kV0), [](TMfsClient& c) { c.GetAttr(7, 1, gAttrs); }, 408,
     BytesBuilder().u32(7).u32(0).u32(0)},
    {"GetAttr 1.6.27", V(kV1627), [](TMfsClient& c) { c.GetAttr(7, 1, gAttrs); }, 408,
     BytesBuilder().u32(7).u32(0).u32(0)},
    {"GetAttr 1.6.28", V(kV1628), [](TMfsClient& c) { c.GetAttr(7, 1, gAttrs); }, 408,
     BytesBuilder().u32(7).u8(1).u32(0).u32(0)},
    {"GetAttr 3.0 with ids", [] { Setup s = Ids(1000, 100); return s; }(),
     [](TMfsClient& c) { c.GetAttr(7, 0, gAttrs); }, 408,
     BytesBuilder().u32(7).u8(0).u32(1000).u32(100)},
    {"SetAttr 1.6.24", V(kV1624),
     [](TMfsClient& c) { TUnixAttrs a = SomeAttrs(); c.SetAttr(7, 1, 0x6E, 0, a); }, 410,
     Cat({BytesBuilder().u32(7).u32(0).u32(0).u8(0x6E), SetAttrTail()})},
    {"SetAttr, no version", V(kV0),
     [](TMfsClient& c) { TUnixAttrs a = SomeAttrs(); c.SetAttr(7, 1, 0x6E, 0, a); }, 410,
     Cat({BytesBuilder().u32(7).u32(0).u32(0).u8(0x6E), SetAttrTail()})},
    {"SetAttr 1.6.25", V(kV1625),
     [](TMfsClient& c) { TUnixAttrs a = SomeAttrs(); c.SetAttr(7, 1, 14, 3, a); }, 410,
     Cat({BytesBuilder().u32(7).u32(0).u32(0).u8(14), SetAttrTail(), BytesBuilder().u8(3)})},
    {"SetAttr 1.6.27", V(kV1627),
     [](TMfsClient& c) { TUnixAttrs a = SomeAttrs(); c.SetAttr(7, 1, 14, 0, a); }, 410,
     Cat({BytesBuilder().u32(7).u32(0).u32(0).u8(14), SetAttrTail(), BytesBuilder().u8(0)})},
    {"SetAttr 1.6.28", V(kV1628),
     [](TMfsClient& c) { TUnixAttrs a = SomeAttrs(); c.SetAttr(7, 1, 0x6E, 0, a); }, 410,
     Cat({BytesBuilder().u32(7).u8(1).u32(0).u32(0).u8(0x6E), SetAttrTail(), BytesBuilder().u8(0)})},
    {"OpenCheck", Ids(1000, 100), [](TMfsClient& c) { c.OpenCheck(7, 4, gAttrs); }, 430,
     BytesBuilder().u32(7).u32(1000).u32(100).u8(4)},
    {"Truncate", Ids(1000, 100),
     [](TMfsClient& c) { c.Truncate(7, true, 0x100000001ull, gAttrs); }, 464,
     BytesBuilder().u32(7).u8(1).u32(1000).u32(100).u64(0x100000001ull)},
    // Listings and the trash view
    {"GetDir", Ids(3, 4),
     [](TMfsClient& c) { Listing(c, [&](TMfsPkt& p, const uint8_t*& d, uint32_t& n) { return c.GetDir(p, 1, d, n, true); }); },
     428, BytesBuilder().u32(1).u32(3).u32(4)},
    {"GetDirPlus", {},
     [](TMfsClient& c) { Listing(c, [&](TMfsPkt& p, const uint8_t*& d, uint32_t& n) { return c.GetDirPlus(p, 1, d, n, true); }); },
     428, BytesBuilder().u32(1).u32(0).u32(0).u8(1)},
    {"GetTrash", {},
     [](TMfsClient& c) { Listing(c, [&](TMfsPkt& p, const uint8_t*& d, uint32_t& n) { return c.GetTrash(p, d, n, true); }); },
     450, {}},
    {"GetReserved", {},
     [](TMfsClient& c) { Listing(c, [&](TMfsPkt& p, const uint8_t*& d, uint32_t& n) { return c.GetReserved(p, d, n, true); }); },
     470, {}},
    {"GetDetachedAttr", {}, [](TMfsClient& c) { c.GetDetachedAttr(9, gAttrs); }, 452,
     BytesBuilder().u32(9)},
    {"GetTrashPath", {}, [](TMfsClient& c) { c.GetTrashPath(9, gBuf, sizeof gBuf); }, 454,
     BytesBuilder().u32(9)},
    {"Undel", {}, [](TMfsClient& c) { c.Undel(9); }, 458, BytesBuilder().u32(9)},
    {"Purge", {}, [](TMfsClient& c) { c.Purge(9); }, 460, BytesBuilder().u32(9)},
    // Namespace
    {"Lookup", Ids(1000, 100), [](TMfsClient& c) { c.Lookup(1, "abc", gIno, gAttrs); }, 406,
     BytesBuilder().u32(1).u8(3).str("abc").u32(1000).u32(100)},
    {"Lookup of an empty name", {}, [](TMfsClient& c) { c.Lookup(1, "", gIno, gAttrs); }, 406,
     BytesBuilder().u32(1).u8(0).u32(0).u32(0)},
    {"Lookup of a 255-byte name", {}, [](TMfsClient& c) { c.Lookup(1, k255, gIno, gAttrs); },
     406, BytesBuilder().u32(1).u8(255).str(k255).u32(0).u32(0)},
    {"MkDir 3.0", {}, [](TMfsClient& c) { c.MkDir(1, "d", 0, gIno, gAttrs); }, 418,
     BytesBuilder().u32(1).u8(1).str("d").u16(0x41ED).u32(0).u32(0).u8(0)},
    {"MkDir 1.6.25 ends with copysgid", V(kV1625),
     [](TMfsClient& c) { c.MkDir(1, "d", 1, gIno, gAttrs); }, 418,
     BytesBuilder().u32(1).u8(1).str("d").u16(0x41ED).u32(0).u32(0).u8(1)},
    {"MkDir 1.6.24", V(kV1624), [](TMfsClient& c) { c.MkDir(1, "d", 1, gIno, gAttrs); }, 418,
     BytesBuilder().u32(1).u8(1).str("d").u16(0x41ED).u32(0).u32(0)},
    {"MkDir, no version", V(kV0), [](TMfsClient& c) { c.MkDir(1, "d", 1, gIno, gAttrs); }, 418,
     BytesBuilder().u32(1).u8(1).str("d").u16(0x41ED).u32(0).u32(0)},
    {"MkDir dmode 0", Modes(0, 0644), [](TMfsClient& c) { c.MkDir(1, "d", 0, gIno, gAttrs); },
     418, BytesBuilder().u32(1).u8(1).str("d").u16(0x41ED).u32(0).u32(0).u8(0)},
    {"MkDir dmode 1777 drops the sticky bit", Modes(01777, 0644),
     [](TMfsClient& c) { c.MkDir(1, "d", 0, gIno, gAttrs); }, 418,
     BytesBuilder().u32(1).u8(1).str("d").u16(0x41FF).u32(0).u32(0).u8(0)},
    {"RmDir", Ids(5, 6), [](TMfsClient& c) { c.RmDir(1, "d"); }, 422,
     BytesBuilder().u32(1).u8(1).str("d").u32(5).u32(6)},
    {"SymLink", {}, [](TMfsClient& c) { c.SymLink(1, "l", "x", gIno, gAttrs); }, 414,
     BytesBuilder().u32(1).u8(1).str("l").u32(2).str("x").u8(0).u32(0).u32(0)},
    {"SymLink, empty target", {}, [](TMfsClient& c) { c.SymLink(1, "l", "", gIno, gAttrs); },
     414, BytesBuilder().u32(1).u8(1).str("l").u32(1).u8(0).u32(0).u32(0)},
    {"SymLink, 300-byte target", {},
     [](TMfsClient& c) { c.SymLink(1, "l", kTarget300, gIno, gAttrs); }, 414,
     BytesBuilder().u32(1).u8(1).str("l").u32(301).str(kTarget300).u8(0).u32(0).u32(0)},
    {"MkNod file, fmode 644", {},
     [](TMfsClient& c) { c.MkNod(5, "f", 'f', 0, 0, gIno, gAttrs); }, 416,
     BytesBuilder().u32(5).u8(1).str("f").u8('f').u16(0x81A4).u32(0).u32(0).u32(0)},
    {"MkNod fifo 640 still a file mode", {},
     [](TMfsClient& c) { c.MkNod(5, "f", 'q', 0640, 9, gIno, gAttrs); }, 416,
     BytesBuilder().u32(5).u8(1).str("f").u8('q').u16(0x81A0).u32(0).u32(0).u32(9)},
    {"MkNod sticky only falls back to fmode", Modes(0755, 0600),
     [](TMfsClient& c) { c.MkNod(5, "f", 'f', 01000, 0, gIno, gAttrs); }, 416,
     BytesBuilder().u32(5).u8(1).str("f").u8('f').u16(0x8180).u32(0).u32(0).u32(0)},
    {"MkNod fmode 0", Modes(0755, 0), [](TMfsClient& c) { c.MkNod(5, "f", 'f', 0, 0, gIno, gAttrs); },
     416, BytesBuilder().u32(5).u8(1).str("f").u8('f').u16(0x81A4).u32(0).u32(0).u32(0)},
    {"Create, fmode 644", Ids(5, 6), [](TMfsClient& c) { c.Create(5, "f", 0, gIno, gAttrs); }, 482,
     BytesBuilder().u32(5).u8(1).str("f").u16(0644).u32(5).u32(6)},
    {"Create 640, no type bits", {}, [](TMfsClient& c) { c.Create(5, "f", 0640, gIno, gAttrs); }, 482,
     BytesBuilder().u32(5).u8(1).str("f").u16(0640).u32(0).u32(0)},
    {"Unlink", Ids(5, 6), [](TMfsClient& c) { c.Unlink(2, "f"); }, 420,
     BytesBuilder().u32(2).u8(1).str("f").u32(5).u32(6)},
    {"Rename", {}, [](TMfsClient& c) { c.Rename(1, "a", 2, "b", gIno, gAttrs); }, 424,
     BytesBuilder().u32(1).u8(1).str("a").u32(2).u8(1).str("b").u32(0).u32(0)},
    {"Link", Ids(5, 6), [](TMfsClient& c) { c.Link(9, 2, "b", gAttrs); }, 426,
     BytesBuilder().u32(9).u32(2).u8(1).str("b").u32(5).u32(6)},
    {"ReadLink", {}, [](TMfsClient& c) { c.ReadLink(7, gBuf, sizeof gBuf); }, 412,
     BytesBuilder().u32(7)},
    {"FileSnapshot 1.6.28", V(kV1628), [](TMfsClient& c) { c.FileSnapshot(7, 1, "c", 1); }, 468,
     BytesBuilder().u32(7).u32(1).u8(1).str("c").u32(0).u32(0).u8(0).u16(0)},
    {"FileSnapshot 1.6.27", V(kV1627), [](TMfsClient& c) { c.FileSnapshot(7, 1, "c", 1); }, 468,
     BytesBuilder().u32(7).u32(1).u8(1).str("c").u32(0).u32(0).u8(1)},
    // Chunks and space
    {"ReadChunk", {},
     [](TMfsClient& c) { c.ReadChunk(5, 2, gU64a, gU64b, gU32, gList, gCount); }, 432,
     BytesBuilder().u32(5).u32(2)},
    {"WriteChunkInit", {},
     [](TMfsClient& c) { c.WriteChunkInit(5, 2, gU64a, gU64b, gU32, gList, gCount); }, 434,
     BytesBuilder().u32(5).u32(2)},
    {"WriteChunkDone: chunk id, inode, length", {},
     [](TMfsClient& c) { c.WriteChunkDone(5, 0x1122334455667788ull, 0x100000000ull); }, 436,
     BytesBuilder().u64(0x1122334455667788ull).u32(5).u64(0x100000000ull)},
    {"StatFs", {},
     [](TMfsClient& c) { int64_t a, b, d, e; c.StatFs(a, b, d, e, gU32); }, 402, {}},
    {"StatDir", {},
     [](TMfsClient& c) { uint32_t a, b, d, e; c.StatDir(3, a, b, d, e, gU64a, gU64b); }, 462,
     BytesBuilder().u32(3)},
};

// Test listings show the case's name, not its bytes.
void PrintTo(const BytesCase& k, std::ostream* os) { *os << k.name; }

class RequestBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(RequestBytes, MatchTheProtocol) {
  const BytesCase& k = GetParam();
  // The fake master is built from the row, so the version and goal limits shape what the client
  // sends.
  FakeMasterConfig cfg;
  cfg.version = k.setup.version;
  cfg.minGoal = k.setup.minGoal;
  cfg.maxGoal = k.setup.maxGoal;
  MetaSession s(cfg);
  ASSERT_TRUE(s.ok());
  // Account and modes must be set before the call, since they are written into the payload.
  s.client().SetAccount(k.setup.uid, k.setup.gid);
  s.client().SetModes(k.setup.dmode, k.setup.fmode);
  // Every request is answered with status 3, so no success path decodes anything.
  s.answer([](const FakeMsg& m) { return FakeReply::Send(StatusAnswer(m, 3)); });
  k.call(s.client());
  const auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Message ids start above 0, so a zero id would mean the header was built wrong.
  EXPECT_NE(reqs[0].msgId(), 0u);
  // The expected frame is built with the request's own id, so rows need not predict which id it
  // gets.
  EXPECT_EQ(reqs[0].frame(), Packet(k.cmd, reqs[0].msgId(), k.payload));
  EXPECT_TRUE(s.client().GetConnected());
}

// Uses the same name mapping as CaseName: every character that is not a letter or digit becomes
// '_'.
INSTANTIATE_TEST_SUITE_P(Requests, RequestBytes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BytesCase>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// The worked examples, as whole messages.
TEST(RequestBytes, WorkedExamplesAsWholeMessages) {
  MetaSession s;
  ASSERT_TRUE(s.ok());
  // One session sends all four requests, so they get consecutive message ids.
  s.answer([](const FakeMsg& m) { return FakeReply::Send(StatusAnswer(m, 3)); });
  uint8_t goal;
  s.client().GetGoal(5, goal);
  // This account applies only to the lookup and is reset before the listings.
  s.client().SetAccount(1000, 100);
  s.client().Lookup(1, "abc", gIno, gAttrs);
  s.client().SetAccount(0, 0);
  TMfsPkt pkt;
  s.client().PacketInit(pkt);
  const uint8_t* d;
  uint32_t n;
  // Both listings reuse one packet, which is freed once after them.
  s.client().GetDirPlus(pkt, 1, d, n, true);
  s.client().GetTrash(pkt, d, n, true);
  s.client().PacketFree(pkt);
  const auto reqs = s.requests();
  // The four frames are, in order, those of GetGoal, Lookup, GetDirPlus and GetTrash.
  ASSERT_EQ(reqs.size(), 4u);
  // A new session's requests carry the message ids 1, 2, 3, ...
  EXPECT_EQ(reqs[0].frame(), (Bytes{0, 0, 1, 0xBE, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 5, 0}));
  EXPECT_EQ(reqs[1].frame(), (Bytes{0, 0, 1, 0x96, 0, 0, 0, 0x14, 0, 0, 0, 2, 0, 0, 0, 1, 3, 0x61,
                                    0x62, 0x63, 0, 0, 3, 0xE8, 0, 0, 0, 0x64}));
  EXPECT_EQ(reqs[2].frame(), (Bytes{0, 0, 1, 0xAC, 0, 0, 0, 0x11, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0,
                                    0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(reqs[3].frame(), (Bytes{0, 0, 1, 0xC2, 0, 0, 0, 4, 0, 0, 0, 4}));
}

}  // namespace
}  // namespace mfs::test
