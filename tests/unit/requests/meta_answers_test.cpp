// How every metadata request takes its answers: the lengths it accepts, what it decodes,
// which answers mark the session disconnected, and the refusals made before any request.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "meta_session.h"

namespace mfs::test {
namespace {

// Builds a 35-byte attribute record (1 + 2 + 6×4 + 8 bytes). AttrCall's checks show the all-ones
// word decoding as an atime of -1 and 1700000000 as the mtime. The type byte decides how the
// length is taken: a 'q' record sent with length 500 comes back with length 0.
Bytes AttrBlock(char type, uint64_t length = 500, uint16_t mode = 0xC1A4) {
  return BytesBuilder().u8(uint8_t(type)).u16(mode).u32(1000).u32(100).u32(0xFFFFFFFF)
      .u32(1700000000).u32(3).u32(1).u64(length);
}
// A status answer is that one byte and nothing else; the tables pair 0 with the requests that must
// carry data.
Bytes Status(uint8_t s) { return Bytes{s}; }
Bytes Zeros(size_t n) { return Bytes(n, 0); }
// Builds a location: a 20-byte header (u64, u64, u32) followed by 6 bytes per server. Two servers
// make 32 bytes and none make 20. Addresses and ports count up from a fixed base, so
// ReadChunkExpect can check the first and last entries it was given.
Bytes Location(uint64_t len, uint64_t id, uint32_t ver, uint32_t servers) {
  BytesBuilder b;
  b.u64(len).u64(id).u32(ver);
  for (uint32_t i = 0; i < servers; ++i) b.u32(0xC6120000u + i).u16(uint16_t(9000 + i));
  return b;
}
// Checks only the listed fields, not gid or atime. It shows that a failed request cleared the
// caller's record rather than leaving the Sentinel in place.
bool IsZero(const TUnixAttrs& a) {
  return a.attr_type == 0 && a.attr_mode == 0 && a.attr_uid == 0 && a.attr_length == 0 &&
         a.attr_mtime == 0 && a.attr_nlink == 0;
}
// Gives values no decode or reset produces, so a test can tell an untouched record from a cleared
// one and from a decoded one.
TUnixAttrs Sentinel() {
  TUnixAttrs a;
  a.attr_type = 'x';
  a.attr_mode = 0x1FF;
  a.attr_length = 42;
  return a;
}
// True only while the record still holds exactly what Sentinel put there, which proves the client
// did not write to it.
bool IsSentinel(const TUnixAttrs& a) {
  return a.attr_type == 'x' && a.attr_mode == 0x1FF && a.attr_length == 42;
}

// One row of the parameterised test: the bytes the fake master serves, the call to make, and the
// return value and connected flag expected after it.
struct AnswerCase {
  const char* name;
  Bytes answer;  // payload after the message id
  // Runs the request and checks its out-parameters; returns the request's result.
  std::function<int32_t(TMfsClient&)> call;
  // Expected return value. 22 with connected false marks a malformed answer. A nonzero status
  // comes back as it is and leaves the session connected.
  int32_t result;
  bool connected;  // session still marked connected afterwards
};

// ---- chunk locations and space ----
int32_t ReadChunkExpect(TMfsClient& c, uint16_t count, uint64_t id, bool write = false) {
  // Every output starts at 9, so each expectation proves the client wrote that value and didn't
  // just leave it.
  uint64_t size = 9, cid = 9;
  uint32_t ver = 9;
  THostList list;
  // Filling the list with 0xAB lets the check after the count prove that the client zeroed the
  // entries it did not fill.
  std::memset(&list, 0xAB, sizeof list);
  uint16_t n = 9;
  // WriteChunkInit takes the same location answer as ReadChunk, so one helper serves both.
  const int32_t r = write ? c.WriteChunkInit(5, 0, size, cid, ver, list, n)
                          : c.ReadChunk(5, 0, size, cid, ver, list, n);
  // With 300 servers sent, the count is 256, so entries past that limit are dropped rather than
  // written.
  EXPECT_EQ(n, count);
  EXPECT_EQ(cid, id);
  // Entries are packed: copy the fields out before comparing.
  if (count > 0) {
    // Addresses rise by one per server, so a last entry of base + count - 1 shows the entries are
    // the first ones, in order. For 300 servers that is base + 255.
    const uint32_t firstAddr = list[0].addr, lastAddr = list[count - 1].addr;
    const uint16_t firstPort = list[0].port;
    EXPECT_EQ(firstAddr, 0xC6120000u);
    EXPECT_EQ(firstPort, 9000);
    EXPECT_EQ(lastAddr, 0xC6120000u + count - 1);
  }
  // Skipped when the list is full, since then there is no slot after the count to inspect.
  if (count < kHostListMax) {
    const uint32_t after = list[count].addr;
    EXPECT_EQ(after, 0u) << "entries after the count are zero";
  }
  return r;
}

// A location is accepted at 20 bytes plus 6 per server, so 19 and 27 bytes are malformed. For
// ReadChunk and WriteChunkInit a bare status 0 is malformed too, because success must carry a
// location. WriteChunkDone takes a single status byte, so 2 bytes fail.
const AnswerCase kChunkCases[] = {
    {"hole: 20 bytes, id 0", Location(1000, 0, 0, 0),
     [](TMfsClient& c) { return ReadChunkExpect(c, 0, 0); }, 0, true},
    {"two servers", Location(1000, 77, 1, 2),
     [](TMfsClient& c) { return ReadChunkExpect(c, 2, 77); }, 0, true},
    {"300 servers keep the first 256", Location(1000, 77, 1, 300),
     [](TMfsClient& c) { return ReadChunkExpect(c, 256, 77); }, 0, true},
    {"status 12", Status(12), [](TMfsClient& c) { return ReadChunkExpect(c, 0, 0); }, 12, true},
    {"status 0 carries no location", Status(0),
     [](TMfsClient& c) { return ReadChunkExpect(c, 0, 0); }, 22, false},
    {"write: status 0 carries no location", Status(0),
     [](TMfsClient& c) { return ReadChunkExpect(c, 0, 0, true); }, 22, false},
    {"write: one server", Location(0, 5, 2, 1),
     [](TMfsClient& c) { return ReadChunkExpect(c, 1, 5, true); }, 0, true},
    {"empty answer", {}, [](TMfsClient& c) { return ReadChunkExpect(c, 0, 0); }, 22, false},
    {"19 bytes", Zeros(19), [](TMfsClient& c) { return ReadChunkExpect(c, 0, 0); }, 22, false},
    {"27 bytes", Zeros(27), [](TMfsClient& c) { return ReadChunkExpect(c, 0, 0); }, 22, false},
    {"chunk done: status", Status(0),
     [](TMfsClient& c) { return c.WriteChunkDone(5, 7, 100); }, 0, true},
    {"chunk done: status 21", Status(21),
     [](TMfsClient& c) { return c.WriteChunkDone(5, 7, 100); }, 21, true},
    {"chunk done: 2 bytes", Zeros(2), [](TMfsClient& c) { return c.WriteChunkDone(5, 7, 100); },
     22, false},
    {"statfs: 36 bytes",
     BytesBuilder().u64(1000).u64(600).u64(30).u64(20).u32(77),
     [](TMfsClient& c) {
       // A 36-byte statfs answer is four u64 figures followed by one u32, decoded in that order.
       int64_t t, a, tr, res;
       uint32_t i;
       // Each output must be written, since none of them is initialised.
       const int32_t r = c.StatFs(t, a, tr, res, i);
       EXPECT_EQ(t, 1000);
       EXPECT_EQ(a, 600);
       EXPECT_EQ(tr, 30);
       EXPECT_EQ(res, 20);
       EXPECT_EQ(i, 77u);
       return r;
     },
     0, true},
    // Malformed figures are a failure, never zeros: zero free space would refuse an upload.
    {"statfs: 35 bytes is malformed", Bytes(35, 1),
     [](TMfsClient& c) {
       // Outputs start at 1, so reading zeros proves the client cleared them when it refused the
       // 35-byte answer.
       int64_t t = 1, a = 1, tr = 1, res = 1;
       uint32_t i = 1;
       const int32_t r = c.StatFs(t, a, tr, res, i);
       // The OR is zero only if every one of the four figures is zero.
       EXPECT_EQ(t | a | tr | res, 0);
       EXPECT_EQ(i, 0u);
       return r;
     },
     22, false},
    {"statfs: a status is passed on", Status(4),
     [](TMfsClient& c) {
       // Only a is preset, so only a can be checked. A status answer must still clear it.
       int64_t t, a = 1, tr, res;
       uint32_t i;
       const int32_t r = c.StatFs(t, a, tr, res, i);
       EXPECT_EQ(a, 0);
       return r;
     },
     4, true},
    {"statdir: 56 bytes",
     BytesBuilder().u32(1).u32(2).u32(3).u32(90).u32(91).u32(6).u32(92).u32(93).u64(7).u64(8).u64(94),
     [](TMfsClient& c) {
       // Of the 56 bytes (8 u32 then 3 u64), the first three words give inodes, dirs and files,
       // and the sixth gives chunks. Words 4, 5, 7 and 8 are skipped, then come length and size,
       // and the third u64 is ignored.
       uint32_t in, d, f, ch;
       uint64_t len, size;
       const int32_t r = c.StatDir(1, in, d, f, ch, len, size);
       // The weights separate the three counts: 1 + 2×10 + 3×100 = 321 only if they are 1, 2 and 3
       // in that order.
       EXPECT_EQ(in + d * 10 + f * 100, 321u);
       EXPECT_EQ(ch, 6u);
       EXPECT_EQ(len, 7u);
       EXPECT_EQ(size, 8u);
       return r;
     },
     0, true},
    {"statdir: 40 bytes",
     BytesBuilder().u32(1).u32(2).u32(3).u32(4).u64(7).u64(8).u64(94),
     [](TMfsClient& c) {
       // A 40-byte answer is 4 u32 then 3 u64. Here the fourth word gives the chunks, 4, and the
       // u64s still give length 7 and size 8.
       uint32_t in, d, f, ch;
       uint64_t len, size;
       const int32_t r = c.StatDir(1, in, d, f, ch, len, size);
       EXPECT_EQ(ch, 4u);
       EXPECT_EQ(size, 8u);
       return r;
     },
     0, true},
    {"statdir: status", Status(3),
     [](TMfsClient& c) {
       // Outputs are uninitialised, so only the passed-on status is checked.
       uint32_t in, d, f, ch;
       uint64_t len, size;
       return c.StatDir(1, in, d, f, ch, len, size);
     },
     3, true},
    {"statdir: 41 bytes gives zeros", Bytes(41, 1),
     [](TMfsClient& c) {
       // A 41-byte answer fits neither 40 nor 56. The expected outputs are zeros, yet the result
       // is 0 and the session stays connected, unlike the 35-byte statfs answer.
       uint32_t in = 1, d, f, ch = 1;
       uint64_t len = 1, size;
       const int32_t r = c.StatDir(1, in, d, f, ch, len, size);
       EXPECT_EQ(in + ch + len, 0u);
       return r;
     },
     0, true},
};

// ---- goal, trash time, attributes ----
int32_t GoalIs(TMfsClient& c, uint8_t expected) {
  // 99 is not a goal any answer here carries, so the expectation proves the client wrote the goal.
  uint8_t g = 99;
  const int32_t r = c.GetGoal(5, g);
  EXPECT_EQ(g, expected);
  return r;
}
int32_t TrashTimeIs(TMfsClient& c, uint32_t expected) {
  // Preset to 99 so the expectation proves the trash time was written, or cleared to 0 on failure.
  uint32_t t = 99;
  const int32_t r = c.GetTrashTime(5, t);
  EXPECT_EQ(t, expected);
  return r;
}
// SetGoal returns four counters. A 12-byte answer fills the first three and a 16-byte one also
// fills the fourth, checked here as quota. All start at 9 to prove they were written.
int32_t SetGoalCounters(TMfsClient& c, uint32_t changed, uint32_t quota) {
  uint32_t a = 9, b = 9, d = 9, q = 9;
  const int32_t r = c.SetGoal(5, 2, a, b, d, q);
  EXPECT_EQ(a, changed);
  EXPECT_EQ(q, quota);
  return r;
}
// which selects 0 GetAttr, 1 OpenCheck or 2 GetDetachedAttr. Any other value calls nothing and
// returns 0.
int32_t AttrCall(TMfsClient& c, int which, bool expectDecoded) {
  TUnixAttrs a = Sentinel();
  int32_t r = 0;
  if (which == 0) r = c.GetAttr(5, 0, a);
  if (which == 1) r = c.OpenCheck(5, 1, a);
  if (which == 2) r = c.GetDetachedAttr(5, a);
  // These values are what AttrBlock('f') encodes. The atime of -1 comes from its all-ones word.
  if (expectDecoded) {
    EXPECT_EQ(a.attr_type, 'f');
    EXPECT_EQ(a.attr_mode, 0xC1A4);
    EXPECT_EQ(a.attr_mtime, 1700000000);
    EXPECT_EQ(a.attr_atime, -1);
    EXPECT_EQ(a.attr_length, 500u);
  } else {
    // A failed or malformed answer must zero the record, not leave the Sentinel.
    EXPECT_TRUE(IsZero(a));
  }
  return r;
}
// SetAttr and Truncate replace the caller's record only when they succeed with attributes.
int32_t ChangeCall(TMfsClient& c, bool truncate, char expectType, uint64_t expectLength) {
  // An expectType of 'x' is the Sentinel's type and means the record must come back untouched.
  TUnixAttrs a = Sentinel();
  // Both requests pass a record the client may overwrite, and that overwrite is what this helper
  // checks.
  const int32_t r = truncate ? c.Truncate(5, false, 10, a) : c.SetAttr(5, 0, 0x6E, 0, a);
  if (expectType == 'x') {
    EXPECT_TRUE(IsSentinel(a));
  } else {
    EXPECT_EQ(a.attr_type, expectType);
    EXPECT_EQ(a.attr_length, expectLength);
  }
  return r;
}

// A goal answer is u8, u8, goal, u32 count. With one node the goal is taken. A count of 2 returns
// -1 and disconnects, while a 2-byte answer returns -1 and stays connected. Trash time is four u32
// with the time third, and two nodes give -1 but keep the session. SetGoal accepts 12 or 16 bytes,
// not 14. A status of 22 keeps the session connected, and that flag is what separates it from a
// malformed answer.
const AnswerCase kAttrCases[] = {
    {"goal: one file", BytesBuilder().u8(1).u8(0).u8(3).u32(1),
     [](TMfsClient& c) { return GoalIs(c, 3); }, 0, true},
    {"goal: one directory", BytesBuilder().u8(0).u8(1).u8(2).u32(1),
     [](TMfsClient& c) { return GoalIs(c, 2); }, 0, true},
    {"goal: count 2", BytesBuilder().u8(1).u8(0).u8(3).u32(2),
     [](TMfsClient& c) { return GoalIs(c, 3); }, -1, false},
    {"goal: storage class lists no goal", Zeros(2), [](TMfsClient& c) { return GoalIs(c, 0); },
     -1, true},
    {"goal: 12 bytes", Zeros(12), [](TMfsClient& c) { return GoalIs(c, 0); }, 22, false},
    {"goal: status", Status(3), [](TMfsClient& c) { return GoalIs(c, 0); }, 3, true},
    {"trash time: one file", BytesBuilder().u32(1).u32(0).u32(86400).u32(1),
     [](TMfsClient& c) { return TrashTimeIs(c, 86400); }, 0, true},
    {"trash time: two nodes keep the session", BytesBuilder().u32(1).u32(1).u32(86400).u32(1),
     [](TMfsClient& c) { return TrashTimeIs(c, 86400); }, -1, true},
    {"trash time: 15 bytes", Zeros(15), [](TMfsClient& c) { return TrashTimeIs(c, 0); }, 22,
     false},
    {"set goal: 12 bytes", BytesBuilder().u32(1).u32(0).u32(0),
     [](TMfsClient& c) { return SetGoalCounters(c, 1, 0); }, 0, true},
    {"set goal: 16 bytes", BytesBuilder().u32(1).u32(0).u32(0).u32(4),
     [](TMfsClient& c) { return SetGoalCounters(c, 1, 4); }, 0, true},
    {"set goal: 14 bytes", Zeros(14), [](TMfsClient& c) { return SetGoalCounters(c, 0, 0); }, 22,
     false},
    {"set trash time: 12 bytes", BytesBuilder().u32(0).u32(1).u32(0),
     [](TMfsClient& c) {
       // Outputs are uninitialised. b, the second counter, must be 1 from the answer.
       uint32_t a, b, d;
       const int32_t r = c.SetTrashTime(5, 0, a, b, d);
       EXPECT_EQ(b, 1u);
       return r;
     },
     0, true},
    {"set trash time: 16 bytes", Zeros(16), [](TMfsClient& c) { return c.SetTrashTime(5, 0); },
     22, false},
    {"getattr: 35 bytes", AttrBlock('f'), [](TMfsClient& c) { return AttrCall(c, 0, true); }, 0,
     true},
    {"getattr: status 0 carries no attributes", Status(0),
     [](TMfsClient& c) { return AttrCall(c, 0, false); }, 22, false},
    {"getattr: 34 bytes", Zeros(34), [](TMfsClient& c) { return AttrCall(c, 0, false); }, 22,
     false},
    {"open: 35 bytes", AttrBlock('f'), [](TMfsClient& c) { return AttrCall(c, 1, true); }, 0,
     true},
    {"open: status 4", Status(4), [](TMfsClient& c) { return AttrCall(c, 1, false); }, 4, true},
    {"open: status 0 carries no attributes", Status(0),
     [](TMfsClient& c) { return AttrCall(c, 1, false); }, 22, false},
    {"detached: 35 bytes", AttrBlock('f'), [](TMfsClient& c) { return AttrCall(c, 2, true); }, 0,
     true},
    {"detached: 34 bytes", Zeros(34), [](TMfsClient& c) { return AttrCall(c, 2, false); }, 22,
     false},
    {"detached: status 0 carries no attributes", Status(0),
     [](TMfsClient& c) { return AttrCall(c, 2, false); }, 22, false},
    {"setattr: status 1 keeps the record", Status(1),
     [](TMfsClient& c) { return ChangeCall(c, false, 'x', 0); }, 1, true},
    {"setattr: fifo answer has length 0", AttrBlock('q', 500),
     [](TMfsClient& c) { return ChangeCall(c, false, 'q', 0); }, 0, true},
    {"setattr: 36 bytes keeps the record", Zeros(36),
     [](TMfsClient& c) { return ChangeCall(c, false, 'x', 0); }, 22, false},
    {"truncate: 35 bytes", AttrBlock('f', 10),
     [](TMfsClient& c) { return ChangeCall(c, true, 'f', 10); }, 0, true},
    {"truncate: 34 bytes keeps the record", Zeros(34),
     [](TMfsClient& c) { return ChangeCall(c, true, 'x', 0); }, 22, false},
    // A read-only export refuses with its own 22: the session is fine.
    {"read-only export answers 22", Status(22),
     [](TMfsClient& c) { return ChangeCall(c, false, 'x', 0); }, 22, true},
};

// ---- trash view ----
int32_t TrashPath(TMfsClient& c, size_t cap, const char* expected) {
  // The buffer is filled with 'Z'. Every cap here is at most 15, so buf[cap] stays inside the 16
  // bytes and can show whether anything was written past the capacity.
  char buf[16];
  std::memset(buf, 'Z', sizeof buf);
  const int32_t r = c.GetTrashPath(5, buf, cap);
  // No terminator is preset, so an empty expected string proves the client wrote a 0 at buf[0]
  // even when it fails.
  EXPECT_STREQ(buf, expected);
  EXPECT_EQ(buf[cap], 'Z') << "nothing written past the capacity";
  return r;
}

// A trash path is a u32 length that counts the terminator, then the bytes. For example, "a|b/c.t"
// is 7 characters plus 0, so the length is 8. A zero inside the path ends it early. A cap of 8
// fits 7 characters and the terminator, while a cap of 7 returns 40 and keeps the session. A
// length that disagrees with the bytes that follow, a length of 0, a missing terminator or a huge
// length all return 22 and disconnect.
const AnswerCase kTrashCases[] = {
    {"trash path", BytesBuilder().u32(8).str("a|b/c.t").u8(0),
     [](TMfsClient& c) { return TrashPath(c, 15, "a|b/c.t"); }, 0, true},
    {"trash path ends at its first zero", BytesBuilder().u32(4).str("a").u8(0).str("b").u8(0),
     [](TMfsClient& c) { return TrashPath(c, 15, "a"); }, 0, true},
    {"trash path exactly fills the buffer", BytesBuilder().u32(8).str("abcdefg").u8(0),
     [](TMfsClient& c) { return TrashPath(c, 8, "abcdefg"); }, 0, true},
    {"trash path too long for the buffer", BytesBuilder().u32(8).str("abcdefg").u8(0),
     [](TMfsClient& c) { return TrashPath(c, 7, ""); }, 40, true},
    {"trash path: record one byte short", BytesBuilder().u32(8).str("abcdefg").u8(0).u8(0),
     [](TMfsClient& c) { return TrashPath(c, 15, ""); }, 22, false},
    {"trash path: length 0", Zeros(4), [](TMfsClient& c) { return TrashPath(c, 15, ""); }, 22,
     false},
    {"trash path: no terminator", BytesBuilder().u32(3).str("abc"),
     [](TMfsClient& c) { return TrashPath(c, 15, ""); }, 22, false},
    {"trash path: huge length", BytesBuilder().u32(0xFFFFFFFF).str("abc").u8(0),
     [](TMfsClient& c) { return TrashPath(c, 15, ""); }, 22, false},
    {"trash path: status", Status(3), [](TMfsClient& c) { return TrashPath(c, 15, ""); }, 3, true},
    {"purge: status 0", Status(0), [](TMfsClient& c) { return c.Purge(5); }, 0, true},
    {"purge: 2 bytes", Zeros(2), [](TMfsClient& c) { return c.Purge(5); }, 22, false},
    {"undel: status 5", Status(5), [](TMfsClient& c) { return c.Undel(5); }, 5, true},
    {"undel: 39 bytes", Zeros(39), [](TMfsClient& c) { return c.Undel(5); }, 22, false},
};

// ---- namespace ----
int32_t NodeCall(TMfsClient& c, int which, uint32_t expectInode) {
  // which selects Lookup, MkDir, SymLink, MkNod, Rename or Create, from 0 to 5. The inode starts
  // at 99 so the check proves it was written or cleared.
  uint32_t ino = 99;
  TUnixAttrs a = Sentinel();
  int32_t r = 0;
  switch (which) {
    case 0: r = c.Lookup(1, "n", ino, a); break;
    case 1: r = c.MkDir(1, "n", 0, ino, a); break;
    case 2: r = c.SymLink(1, "n", "t", ino, a); break;
    case 3: r = c.MkNod(1, "n", 'f', 0, 0, ino, a); break;
    case 4: r = c.Rename(1, "n", 1, "m", ino, a); break;
    case 5: r = c.Create(1, "n", 0, ino, a); break;
  }
  EXPECT_EQ(ino, expectInode);
  // An expected inode of 0 stands for failure and requires a zeroed record. A nonzero inode
  // requires the 'd' type that NodeAnswer encodes.
  if (expectInode != 0) {
    EXPECT_EQ(a.attr_type, 'd');
  } else {
    EXPECT_TRUE(IsZero(a));
  }
  return r;
}
// Link gives back no inode, so only the attribute record shows whether the answer was decoded or
// cleared.
int32_t LinkCall(TMfsClient& c, bool decoded) {
  TUnixAttrs a = Sentinel();
  const int32_t r = c.Link(9, 1, "n", a);
  if (decoded) {
    EXPECT_EQ(a.attr_type, 'd');
  } else {
    EXPECT_TRUE(IsZero(a));
  }
  return r;
}
// 4 inode bytes plus the 35-byte attribute record make the 39 bytes that namespace requests accept
// on success.
Bytes NodeAnswer(uint32_t inode) { return Cat({BytesBuilder().u32(inode), AttrBlock('d')}); }

int32_t ReadLinkInto(TMfsClient& c, size_t cap, const char* expected) {
  char buf[16];
  std::memset(buf, 'Z', sizeof buf);
  // The buffer starts empty here, so a failure that writes nothing still reads as "". The check
  // past the capacity still guards overruns.
  buf[0] = 0;
  const int32_t r = c.ReadLink(5, buf, cap);
  EXPECT_STREQ(buf, expected);
  EXPECT_EQ(buf[cap], 'Z') << "nothing written past the capacity";
  return r;
}

// Node answers are accepted only at 39 bytes, so 35, 38 and 40 are malformed. RmDir, Unlink and
// FileSnapshot take only a status, so a 39-byte answer fails for them. ReadLink needs its u32
// length to match the bytes that follow and its last byte to be zero. A cap of 4 fits "abc" and
// the terminator, while a cap of 3 returns 40 and keeps the session.
const AnswerCase kNamespaceCases[] = {
    {"lookup: 39 bytes", NodeAnswer(42), [](TMfsClient& c) { return NodeCall(c, 0, 42); }, 0, true},
    {"lookup: status 3", Status(3), [](TMfsClient& c) { return NodeCall(c, 0, 0); }, 3, true},
    {"lookup: status 0 carries no node", Status(0), [](TMfsClient& c) { return NodeCall(c, 0, 0); },
     22, false},
    {"lookup: 35 bytes", AttrBlock('d'), [](TMfsClient& c) { return NodeCall(c, 0, 0); }, 22, false},
    {"mkdir: 39 bytes", NodeAnswer(43), [](TMfsClient& c) { return NodeCall(c, 1, 43); }, 0, true},
    {"mkdir: 40 bytes", Zeros(40), [](TMfsClient& c) { return NodeCall(c, 1, 0); }, 22, false},
    {"symlink: 39 bytes", NodeAnswer(44), [](TMfsClient& c) { return NodeCall(c, 2, 44); }, 0, true},
    {"mknod: 39 bytes", NodeAnswer(45), [](TMfsClient& c) { return NodeCall(c, 3, 45); }, 0, true},
    {"mknod: status 5", Status(5), [](TMfsClient& c) { return NodeCall(c, 3, 0); }, 5, true},
    {"create: 39 bytes", NodeAnswer(48), [](TMfsClient& c) { return NodeCall(c, 5, 48); }, 0, true},
    {"create: status 5", Status(5), [](TMfsClient& c) { return NodeCall(c, 5, 0); }, 5, true},
    {"create: status 0 carries no node", Status(0), [](TMfsClient& c) { return NodeCall(c, 5, 0); },
     22, false},
    {"create: 38 bytes", Zeros(38), [](TMfsClient& c) { return NodeCall(c, 5, 0); }, 22, false},
    {"create: 40 bytes", Zeros(40), [](TMfsClient& c) { return NodeCall(c, 5, 0); }, 22, false},
    {"rename: 39 bytes", NodeAnswer(46), [](TMfsClient& c) { return NodeCall(c, 4, 46); }, 0, true},
    {"link: 39 bytes", NodeAnswer(47), [](TMfsClient& c) { return LinkCall(c, true); }, 0, true},
    {"link: status 5, the name is taken", Status(5), [](TMfsClient& c) { return LinkCall(c, false); },
     5, true},
    {"link: status 0 carries no node", Status(0), [](TMfsClient& c) { return LinkCall(c, false); },
     22, false},
    {"rmdir: 39 bytes", NodeAnswer(1), [](TMfsClient& c) { return c.RmDir(1, "n"); }, 22, false},
    {"rmdir: status 7", Status(7), [](TMfsClient& c) { return c.RmDir(1, "n"); }, 7, true},
    {"unlink: 39 bytes", NodeAnswer(1), [](TMfsClient& c) { return c.Unlink(1, "n"); }, 22, false},
    {"snapshot: 39 bytes", NodeAnswer(1), [](TMfsClient& c) { return c.FileSnapshot(1, 1, "n", 0); },
     22, false},
    {"snapshot: status 0", Status(0), [](TMfsClient& c) { return c.FileSnapshot(1, 1, "n", 0); }, 0,
     true},
    {"readlink", BytesBuilder().u32(4).str("abc").u8(0),
     [](TMfsClient& c) { return ReadLinkInto(c, 15, "abc"); }, 0, true},
    {"readlink stops at the first zero", BytesBuilder().u32(4).str("a").u8(0).str("b").u8(0),
     [](TMfsClient& c) { return ReadLinkInto(c, 15, "a"); }, 0, true},
    {"readlink: last byte not zero", BytesBuilder().u32(4).str("abcd"),
     [](TMfsClient& c) { return ReadLinkInto(c, 15, ""); }, 22, false},
    {"readlink: length 0", Zeros(4), [](TMfsClient& c) { return ReadLinkInto(c, 15, ""); }, 22,
     false},
    {"readlink: 9 bytes for length 4", BytesBuilder().u32(4).str("abc").u8(0).u8(0),
     [](TMfsClient& c) { return ReadLinkInto(c, 15, ""); }, 22, false},
    {"readlink: 3 bytes", Zeros(3), [](TMfsClient& c) { return ReadLinkInto(c, 15, ""); }, 22,
     false},
    {"readlink: exactly fills the buffer", BytesBuilder().u32(4).str("abc").u8(0),
     [](TMfsClient& c) { return ReadLinkInto(c, 4, "abc"); }, 0, true},
    {"readlink: too long for the buffer", BytesBuilder().u32(4).str("abc").u8(0),
     [](TMfsClient& c) { return ReadLinkInto(c, 3, ""); }, 40, true},
};

// ---- a bare status 0 where success always carries data ----
int32_t Listing(TMfsClient& c, int which) {
  // The packet is set up before the call and freed after it. d and n start non-empty so the checks
  // prove the client reset them.
  TMfsPkt p;
  c.PacketInit(p);
  const uint8_t* d = nullptr;
  uint32_t n = 5;
  int32_t r = 0;
  switch (which) {
    case 0: r = c.GetDir(p, 1, d, n, true); break;
    case 1: r = c.GetDirPlus(p, 1, d, n, true); break;
    case 2: r = c.GetTrash(p, d, n, true); break;
    case 3: r = c.GetReserved(p, d, n, true); break;
  }
  // A malformed answer must leave no pointer into the packet for the caller to walk.
  EXPECT_EQ(d, nullptr) << "no cursor over a malformed answer";
  EXPECT_EQ(n, 0u);
  c.PacketFree(p);
  return r;
}
// Every figure starts at 1, so a zero OR proves all four were cleared.
int32_t StatFsCall(TMfsClient& c) {
  int64_t t = 1, a = 1, tr = 1, res = 1;
  uint32_t i = 1;
  const int32_t r = c.StatFs(t, a, tr, res, i);
  EXPECT_EQ(t | a | tr | res, 0);
  return r;
}
int32_t StatDirCall(TMfsClient& c) {
  // All start at 1. The sum is zero only if every output was cleared, since none can be negative.
  uint32_t in = 1, d = 1, f = 1, ch = 1;
  uint64_t len = 1, size = 1;
  const int32_t r = c.StatDir(1, in, d, f, ch, len, size);
  EXPECT_EQ(in + d + f + ch + len + size, 0u);
  return r;
}

// For every request whose success carries data, a bare status 0 is malformed: it returns 22 and
// disconnects. The last rows show that requests answered by a status alone still take 0 as
// success.
const AnswerCase kStatusZeroCases[] = {
    {"mkdir", Status(0), [](TMfsClient& c) { return NodeCall(c, 1, 0); }, 22, false},
    {"symlink", Status(0), [](TMfsClient& c) { return NodeCall(c, 2, 0); }, 22, false},
    {"mknod", Status(0), [](TMfsClient& c) { return NodeCall(c, 3, 0); }, 22, false},
    {"rename", Status(0), [](TMfsClient& c) { return NodeCall(c, 4, 0); }, 22, false},
    {"readlink", Status(0), [](TMfsClient& c) { return ReadLinkInto(c, 15, ""); }, 22, false},
    {"trash path", Status(0), [](TMfsClient& c) { return TrashPath(c, 15, ""); }, 22, false},
    {"goal", Status(0), [](TMfsClient& c) { return GoalIs(c, 0); }, 22, false},
    {"trash time", Status(0), [](TMfsClient& c) { return TrashTimeIs(c, 0); }, 22, false},
    {"set goal", Status(0), [](TMfsClient& c) { return SetGoalCounters(c, 0, 0); }, 22, false},
    {"set trash time", Status(0), [](TMfsClient& c) { return c.SetTrashTime(5, 0); }, 22, false},
    {"setattr keeps the record", Status(0), [](TMfsClient& c) { return ChangeCall(c, false, 'x', 0); },
     22, false},
    {"truncate keeps the record", Status(0), [](TMfsClient& c) { return ChangeCall(c, true, 'x', 0); },
     22, false},
    {"statfs", Status(0), StatFsCall, 22, false},
    {"statdir", Status(0), StatDirCall, 22, false},
    {"getdir", Status(0), [](TMfsClient& c) { return Listing(c, 0); }, 22, false},
    {"getdir with attributes", Status(0), [](TMfsClient& c) { return Listing(c, 1); }, 22, false},
    {"trash listing", Status(0), [](TMfsClient& c) { return Listing(c, 2); }, 22, false},
    {"reserved listing", Status(0), [](TMfsClient& c) { return Listing(c, 3); }, 22, false},
    // Requests answered by a status alone keep taking 0 as success.
    {"rmdir", Status(0), [](TMfsClient& c) { return c.RmDir(1, "n"); }, 0, true},
    {"unlink", Status(0), [](TMfsClient& c) { return c.Unlink(1, "n"); }, 0, true},
    {"undel", Status(0), [](TMfsClient& c) { return c.Undel(5); }, 0, true},
    {"chunk done", Status(0), [](TMfsClient& c) { return c.WriteChunkDone(5, 7, 100); }, 0, true},
};

// Test listings show the case's name, not its bytes.
void PrintTo(const AnswerCase& k, std::ostream* os) { *os << k.name; }

// There is no shared state: each test builds its own session.
class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, AreTakenByTheirLength) {
  const AnswerCase& k = GetParam();
  // A fresh session per case, so the connected flag and the request log start clean.
  MetaSession s;
  ASSERT_TRUE(s.ok());
  // The row's bytes are served as the answer to the request the call sends.
  s.answerWith(k.answer);
  EXPECT_EQ(k.call(s.client()), k.result);
  // A refusal and a malformed answer can both return 22. Only this flag tells them apart.
  EXPECT_EQ(s.client().GetConnected(), k.connected);
}

// Test names may only hold letters, digits and underscores, so every other character becomes '_'.
// For example, "hole: 20 bytes, id 0" becomes "hole__20_bytes__id_0".
std::string CaseName(const ::testing::TestParamInfo<AnswerCase>& i) {
  std::string n;
  for (const char* p = i.param.name; *p; ++p)
    n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

// The same test runs over five tables, and each instantiation prefix keeps its case names apart.
INSTANTIATE_TEST_SUITE_P(Chunks, Answers, ::testing::ValuesIn(kChunkCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Attributes, Answers, ::testing::ValuesIn(kAttrCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Trash, Answers, ::testing::ValuesIn(kTrashCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Namespace, Answers, ::testing::ValuesIn(kNamespaceCases), CaseName);
INSTANTIATE_TEST_SUITE_P(StatusZero, Answers, ::testing::ValuesIn(kStatusZeroCases), CaseName);

// Names are checked before anything is sent: 1 for an empty one where a name is needed,
// 6 for one that its length byte cannot carry.
TEST(Answers, BadNamesAreRefusedBeforeAnyRequest) {
  MetaSession s;
  ASSERT_TRUE(s.ok());
  // A valid answer is queued, so a request that did go out would succeed rather than be refused.
  s.answerWith(Status(0));
  TMfsClient& c = s.client();
  // 256 bytes is one more than the single length byte can carry.
  const std::string longName(256, 'n');
  // The outputs are shared by every refusal and are not checked here.
  uint32_t ino = 7;
  TUnixAttrs a;
  struct Refusal {
    const char* what;
    std::function<int32_t()> call;
    int32_t result;
  };
  // Empty names return 1 and 256-byte names return 6. Lookup is not in the empty rows: it sends an
  // empty name with length 0.
  const Refusal refusals[] = {
      {"mkdir empty", [&] { return c.MkDir(1, "", 0, ino, a); }, 1},
      {"rmdir empty", [&] { return c.RmDir(1, ""); }, 1},
      {"unlink empty", [&] { return c.Unlink(1, ""); }, 1},
      {"rename empty source", [&] { return c.Rename(1, "", 1, "b", ino, a); }, 1},
      {"rename empty target", [&] { return c.Rename(1, "a", 1, "", ino, a); }, 1},
      {"snapshot empty", [&] { return c.FileSnapshot(2, 1, "", 0); }, 1},
      {"link empty", [&] { return c.Link(2, 1, "", a); }, 1},
      {"create empty", [&] { return c.Create(1, "", 0, ino, a); }, 1},
      {"lookup long", [&] { return c.Lookup(1, longName, ino, a); }, 6},
      {"mkdir long", [&] { return c.MkDir(1, longName, 0, ino, a); }, 6},
      {"rmdir long", [&] { return c.RmDir(1, longName); }, 6},
      {"symlink long", [&] { return c.SymLink(1, longName, "t", ino, a); }, 6},
      {"mknod long", [&] { return c.MkNod(1, longName, 'f', 0, 0, ino, a); }, 6},
      {"create long", [&] { return c.Create(1, longName, 0, ino, a); }, 6},
      {"unlink long", [&] { return c.Unlink(1, longName); }, 6},
      {"rename long source", [&] { return c.Rename(1, longName, 1, "b", ino, a); }, 6},
      {"rename long target", [&] { return c.Rename(1, "a", 1, longName, ino, a); }, 6},
      {"snapshot long", [&] { return c.FileSnapshot(2, 1, longName, 0); }, 6},
      {"link long", [&] { return c.Link(2, 1, longName, a); }, 6},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(r.call(), r.result) << r.what;
  // No refused call may reach the master.
  EXPECT_TRUE(s.requests().empty());
  // Refusals made before sending leave the session connected.
  EXPECT_TRUE(c.GetConnected());
  // A 255-byte name goes out.
  EXPECT_EQ(c.Unlink(1, std::string(255, 'n')), 0);
  // Exactly one request went out, the 255-byte unlink, which shows 255 is the longest name
  // accepted.
  EXPECT_EQ(s.requests().size(), 1u);
}

// A request on a session that is not connected is not written, and outputs stay cleared.
TEST(Answers, DisconnectedSessionSendsNothing) {
  MetaSession s;
  ASSERT_TRUE(s.ok());
  // A well-formed location is queued, so only the connected check can stop the request.
  s.answerWith(Location(1, 2, 3, 1));
  s.client().SetConnected(false);
  // Outputs are preset to nonzero values so the sum on return can prove they were cleared.
  uint64_t size = 9, id = 9;
  uint32_t ver = 9;
  THostList list;
  uint16_t n = 9;
  // A session that is not connected returns -1 without writing the request.
  EXPECT_EQ(s.client().ReadChunk(5, 0, size, id, ver, list, n), -1);
  // All four are unsigned, so the sum is zero only if each output was cleared.
  EXPECT_EQ(size + id + ver + n, 0u);
  // Nothing was sent.
  EXPECT_TRUE(s.requests().empty());
}

}  // namespace
}  // namespace mfs::test
