// Registration of new sessions against fake masters: golden bytes of the challenge and the
// registration, every answer length per session kind and what it sets, status answers,
// leader redirects and resolution cycles.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/md5.h"
#include "capture_logger.h"
#include "fake_master.h"
#include "mapped_client.h"
#include "session/mfs_client.h"
#include "session/mfs_master_proto.h"

namespace mfs {
namespace {

using test::Bytes;
using test::BytesBuilder;
using test::FakeMaster;
using test::FakeMasterConfig;
using test::FakeMsg;
using test::FakeReply;
using test::RegisterFrame;

// Taken as the first 64 bytes of REGISTER_BLOB; every registration, challenge and close frame
// below starts its payload with these bytes.
const Bytes kBlob(REGISTER_BLOB, REGISTER_BLOB + 64);

Bytes Random32() {
  Bytes r(32);
  for (size_t i = 0; i < 32; ++i) r[i] = uint8_t(i * 7 + 3);  // what MasterHandler sends
  return r;
}

// Builds the expected registration frame: blob, a kind byte (5 for meta, 2 for normal), four more
// fixed bytes, then info as a length-prefixed string whose length counts its NUL, then the path
// the same way but only for normal sessions, then the digest. For "/mnt/mfs" and "/": 64 + 5 + 4 +
// 9 + 4 + 2 = 88 bytes.
Bytes NewSessionFrame(bool meta, const std::string& info, const std::string& path, const Bytes& digest) {
  BytesBuilder p;
  p.bytes(kBlob).u8(meta ? 5 : 2).u8(0).u8(1).u8(7).u8(28);
  p.u32(uint32_t(info.size() + 1)).str(info).u8(0);
  if (!meta) p.u32(uint32_t(path.size() + 1)).str(path).u8(0);
  p.bytes(digest);
  return test::Frame(400, p.done());
}

// Computes the expected challenge answer as MD5 over the first 16 random bytes, the MD5 of the
// password, and the last 16 random bytes, in that order.
Bytes ChallengeDigest(const std::u16string& password) {
  TMD5Context pw;
  MD5Init(pw);
  MD5UpdateString(pw, password);
  MD5Final(pw);
  const Bytes r = Random32();
  TMD5Context c;
  MD5Init(c);
  MD5Update(c, r.data(), 16);
  MD5Update(c, pw.digest, 16);
  MD5Update(c, r.data() + 16, 16);
  MD5Final(c);
  return Bytes(c.digest, c.digest + 16);
}

struct GoldenCase {
  const char* name;
  bool meta;
  std::string info, path;
  std::u16string pass;
  size_t payloadSize;
};

// Byte-exact check of what Connect sends. With a password it sends two frames (challenge, then
// registration); without one it sends only the registration.
TEST(Register, RequestsCarryExactlyTheirFields) {
  // 250 characters of two bytes each in UTF-8: lengths are bytes, not characters.
  std::u16string longName(250, u'\u0105');
  // The long case: 250 two-byte characters give 500 bytes, so info adds 4 + 501 and the path ("/"
  // + name) adds 4 + 502. That is 69 + 505 + 506 = 74 + 500 + 5 + 501.
  const std::string longUtf8 = Utf16ToUtf8(longName);
  const std::vector<GoldenCase> cases = {
      {"normal", false, "/mnt/mfs", "/", u"", 88},
      {"meta", true, "/mnt/mfs", "/", u"", 82},
      {"normal with password", false, "/mnt/mfs", "/", u"secret", 104},
      {"meta with password", true, "/mnt/mfs", "/", u"secret", 98},
      {"long info and path", false, longUtf8, "/" + longUtf8, u"", size_t(74 + 500 + 5 + 501)},
  };
  for (const GoldenCase& k : cases) {
    SCOPED_TRACE(k.name);
    FakeMaster m(test::MasterHandler({}, nullptr));
    ASSERT_TRUE(m.ok());
    auto c = test::NewClientFor(m);
    c->SetMetaSession(k.meta);
    c->SetInfo(Utf8ToUtf16(k.info));
    c->SetPath(Utf8ToUtf16(k.path));
    c->SetPass(k.pass);
    ASSERT_EQ(c->Connect(), 0);
    std::vector<FakeMsg> msgs = m.messages();
    // With an empty password the frame carries no digest at all, not 16 zero bytes.
    const Bytes digest = k.pass.empty() ? Bytes() : ChallengeDigest(k.pass);
    ASSERT_EQ(msgs.size(), k.pass.empty() ? 1u : 2u);
    if (!k.pass.empty()) {
      EXPECT_EQ(msgs[0].frame(), test::Frame(400, BytesBuilder().bytes(kBlob).u8(1)));
      // An 8-byte header plus the 64-byte blob plus one byte gives 73.
      EXPECT_EQ(msgs[0].frame().size(), 73u);
    }
    EXPECT_EQ(msgs.back().body.size(), k.payloadSize);
    EXPECT_EQ(msgs.back().frame(), NewSessionFrame(k.meta, k.info, k.path, digest));
  }
}

// A registration answer and what it must leave in the session.
struct AnswerCase {
  const char* name;
  bool meta;
  Bytes payload;
  uint32_t cfgUid, cfgGid;
  int32_t result;
  // expected when result is 0
  uint32_t ver, sid, uid, gid, rootUid, mapAllUid, mapAllGid;
  uint8_t minGoal, maxGoal;
  uint32_t maxTrash;
};

// The answer length alone decides which layout is read, and it must match the session kind. A
// normal session parses 13, 21, 25 or 35 bytes; a meta session parses 5, 9 or 19. Any other
// length, or a layout of the other kind, fails with 28.
TEST(Register, AnswerLengthsPerSessionKindAndWhatTheySet) {
  auto b = [] { return BytesBuilder(); };
  // Packed version whose bytes 0x03, 0x00 and 0x75 are logged as 3.0.117 in the log test below.
  // The 13-, 21-, 5- and 9-byte-without-version answers leave it 0.
  const uint32_t V = 0x030075;
  // Fields after the payload: configured uid/gid, expected result, then the expected version,
  // session id, uid, gid, root uid, map-all uid/gid, goals and max trash time. The "goals 0 and
  // 12" row shows that out-of-range goals leave the defaults 1 and 9. In the 35-byte rows the last
  // u32, not the one before it, becomes max trash time.
  const std::vector<AnswerCase> cases = {
      {"normal 13, root ids taken for an unset account", false,
       b().u32(0x11).u8(1).u32(500).u32(600), 0, 0, 0, 0, 0x11, 500, 600, 500, 0, 0, 1, 9, 0},
      {"normal 13, configured account kept", false, b().u32(0x11).u8(1).u32(500).u32(600), 7, 8, 0,
       0, 0x11, 7, 8, 500, 0, 0, 1, 9, 0},
      {"normal 13, root 0 leaves the account", false, b().u32(0x11).u8(1).u32(0).u32(0), 0, 0, 0, 0,
       0x11, 0, 0, 0, 0, 0, 1, 9, 0},
      {"normal 21, map-all ids replace a configured account", false,
       b().u32(0x12).u8(0).u32(500).u32(600).u32(1001).u32(1002), 7, 8, 0, 0, 0x12, 1001, 1002, 500,
       1001, 1002, 1, 9, 0},
      {"normal 25, map-all ids stored only", false,
       b().u32(V).u32(0x13).u8(0).u32(0).u32(0).u32(1001).u32(1002), 7, 8, 0, V, 0x13, 7, 8, 0,
       1001, 1002, 1, 9, 0},
      {"normal 35 with goals 2 and 5", false,
       b().u32(V).u32(0x14).u8(0).u32(0).u32(0).u32(0).u32(0).u8(2).u8(5).u32(60).u32(86400), 0, 0,
       0, V, 0x14, 0, 0, 0, 0, 0, 2, 5, 86400},
      {"normal 35 with goals 0 and 12", false,
       b().u32(V).u32(0x15).u8(0).u32(0).u32(0).u32(0).u32(0).u8(0).u8(12).u32(0).u32(0), 0, 0, 0,
       V, 0x15, 0, 0, 0, 0, 0, 1, 9, 0},
      {"meta 5", true, b().u32(0x21).u8(0), 0, 0, 0, 0, 0x21, 0, 0, 0, 0, 0, 1, 9, 0},
      {"meta 9", true, b().u32(V).u32(0x22).u8(0), 0, 0, 0, V, 0x22, 0, 0, 0, 0, 0, 1, 9, 0},
      {"meta 19", true, b().u32(V).u32(0x23).u8(0).u8(3).u8(4).u32(1).u32(2), 0, 0, 0, V, 0x23, 0, 0,
       0, 0, 0, 3, 4, 2},
      {"meta asked, normal answer", true, b().u32(0x11).u8(1).u32(500).u32(600), 0, 0, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"normal asked, meta answer", false, b().u32(V).u32(0x23).u8(0).u8(3).u8(4).u32(1).u32(2), 0, 0,
       28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"length 2", false, b().u16(0), 0, 0, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"status 36", false, b().u8(36), 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"status 44", false, b().u8(44), 0, 0, 44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"status 0 is no session", false, b().u8(0), 0, 0, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const AnswerCase& k : cases) {
    SCOPED_TRACE(k.name);
    FakeMaster m([&](const FakeMsg&) { return FakeReply::Send(RegisterFrame(k.payload)); });
    ASSERT_TRUE(m.ok());
    test::CaptureLogger log;
    auto c = test::NewClientFor(m, &log);
    c->SetMetaSession(k.meta);
    c->SetAccount(k.cfgUid, k.cfgGid);
    EXPECT_EQ(c->Connect(), k.result);
    // A failed registration must leave no socket open, so the loop skips the field checks for it.
    EXPECT_EQ(c->GetConnected(), k.result == 0);
    if (k.result != 0) {
      EXPECT_FALSE(c->HasSocket());
      continue;
    }
    EXPECT_EQ(c->MasterVer(), k.ver);
    EXPECT_EQ(c->SessionID(), k.sid);
    EXPECT_EQ(c->UID(), k.uid);
    EXPECT_EQ(c->GID(), k.gid);
    EXPECT_EQ(c->RootUID(), k.rootUid);
    EXPECT_EQ(c->MapAllUID(), k.mapAllUid);
    EXPECT_EQ(c->MapAllGID(), k.mapAllGid);
    EXPECT_EQ(c->MinGoal(), k.minGoal);
    EXPECT_EQ(c->MaxGoal(), k.maxGoal);
    EXPECT_EQ(c->MaxTrashTime(), k.maxTrash);
    EXPECT_TRUE(c->HasSocket());
  }
}

TEST(Register, LogLinesOfStatusAndSuccess) {
  struct Case {
    Bytes payload;
    const char* line;
  };
  // Status answers are a single byte. Success logs the session id as eight hex digits, and the
  // version as 0.0.0 when the layout carries none.
  const std::vector<Case> cases = {
      {{36}, "mfsmaster: register error: Password is needed"},
      {{44}, "mfsmaster: register error: unknown 44"},
      {BytesBuilder().u32(0x030075).u32(0xAB).u8(0).u32(0).u32(0).u32(0).u32(0).u8(1).u8(9).u32(0).u32(0),
       "registered to master 3.0.117 with new session: 0x000000AB"},
      {BytesBuilder().u32(0xAB).u8(0).u32(0).u32(0), "registered to master 0.0.0 with new session: 0x000000AB"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    FakeMaster m([&](const FakeMsg&) { return FakeReply::Send(RegisterFrame(k.payload)); });
    test::CaptureLogger log;
    auto c = test::NewClientFor(m, &log);
    c->Connect();
    EXPECT_TRUE(log.has(k.line));
  }
}

// Any challenge answer other than a frame of the register type with exactly 32 bytes aborts with
// 28. It also drops the socket before a registration is sent.
TEST(Register, ChallengeFailuresEndWith28) {
  struct Case {
    const char* name;
    Bytes answer;
  };
  const std::vector<Case> cases = {
      {"status instead of random bytes", RegisterFrame({37})},
      {"31 random bytes", RegisterFrame(Bytes(31, 1))},
      {"wrong type", test::Frame(402, Bytes(32, 1))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeMaster m([&](const FakeMsg&) { return FakeReply::Send(k.answer); });
    auto c = test::NewClientFor(m);
    c->SetPass(u"pw");
    EXPECT_EQ(c->Connect(), 28);
    EXPECT_FALSE(c->GetConnected());
    EXPECT_FALSE(c->HasSocket());
    EXPECT_EQ(m.messages().size(), 1u);  // no registration after a failed challenge
  }
}

// Connect on a live session is a no-op that returns 0.
TEST(Register, ConnectedSessionReturnsAtOnceWithoutTraffic) {
  test::FakeMasterSession s;
  ASSERT_TRUE(s.ok());
  const size_t before = s.master().messages().size();
  EXPECT_EQ(s.client().Connect(), 0);
  EXPECT_EQ(s.master().messages().size(), before);
}

// Once marked broken, Connect first tries the reconnect subcode with the old id, and the id
// survives. This is why two frames of type 400 are seen.
TEST(Register, BrokenSessionIsReRegisteredWithItsId) {
  FakeMasterConfig cfg;
  cfg.sessionId = 0x77;
  test::FakeMasterSession s(nullptr, cfg);
  ASSERT_TRUE(s.ok());
  s.client().SetConnected(false);
  EXPECT_EQ(s.client().Connect(), 0);
  EXPECT_EQ(s.client().SessionID(), 0x77u);
  std::vector<FakeMsg> regs = s.master().messagesOfType(400);
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[1].subCode(), REGISTER_RECONNECT);
}

using test::MappedClient;

constexpr uint32_t kIpA = 0xC0000201;  // 192.0.2.1: never contacted, only mapped
constexpr uint32_t kIpB = 0xC0000202;
constexpr uint32_t kIpC = 0xC0000203;

// A 4-byte registration answer is read as the address of the leader to connect to next.
FakeMaster::Handler Redirecting(uint32_t leader) {
  return [leader](const FakeMsg&) {
    return FakeReply::Send(RegisterFrame(BytesBuilder().u32(leader)));
  };
}

// The redirect keeps the port of the address being tried (9421), not the fake's real listening
// port. MappedClient maps each address to its fake master, so the second connect goes to B:9421.
TEST(Register, RedirectToANewLeaderConnectsThereWithTheSamePort) {
  FakeMaster a(Redirecting(kIpB));
  FakeMaster b(test::MasterHandler({}, nullptr));
  test::CaptureLogger log;
  MappedClient c(&log);
  c.resolveTo = {{kIpA, 9421}};
  c.ports = {{kIpA, a.port()}, {kIpB, b.port()}};
  EXPECT_EQ(c.Connect(), 0);
  EXPECT_TRUE(log.has("redirect to leader (\"192.0.2.2:9421\")"));
  ASSERT_EQ(c.connects.size(), 2u);
  EXPECT_EQ(c.connects[1], std::make_pair(kIpB, uint16_t(9421)));
  EXPECT_EQ(c.MasterIp(), kIpB);
  EXPECT_EQ(c.MasterPort(), 9421);
}

// A redirect naming the address just tried, or 0, counts as no new leader. After five such tries
// on A the client moves on to C, giving 5 + 1 connects.
TEST(Register, RedirectNamingNoNewLeaderFiveTimesMovesToTheNextAddress) {
  for (uint32_t named : {kIpA, 0u}) {
    SCOPED_TRACE(named);
    FakeMaster a(Redirecting(named));
    FakeMaster b(test::MasterHandler({}, nullptr));
    MappedClient c;
    c.resolveTo = {{kIpA, 9421}, {kIpC, 9421}};
    c.ports = {{kIpA, a.port()}, {kIpC, b.port()}};
    EXPECT_EQ(c.Connect(), 0);
    ASSERT_EQ(c.connects.size(), 6u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.connects[i].first, kIpA);
    EXPECT_EQ(c.connects[5].first, kIpC);
    EXPECT_EQ(a.connections(), 5);
  }
}

TEST(Register, TwoMastersNamingEachOtherAreGivenUp) {
  FakeMaster a(Redirecting(kIpB));
  FakeMaster b(Redirecting(kIpA));
  MappedClient c;
  c.resolveTo = {{kIpA, 9421}};
  c.ports = {{kIpA, a.port()}, {kIpB, b.port()}};
  EXPECT_EQ(c.Connect(), -1);
  EXPECT_FALSE(c.GetConnected());
  EXPECT_FALSE(c.HasSocket());
  // Bounded: the redirects to a new leader stop at the limit, the rest per address.
  EXPECT_LE(c.connects.size(), size_t(kMaxLeaderRedirects + 1 + 5 * 5));
  EXPECT_GT(c.connects.size(), size_t(kMaxLeaderRedirects));
}

// Error 26 means resolution or connection failed through every cycle. Connect runs at most five
// resolution cycles, and each cycle tries every resolved address once.
TEST(Register, ResolutionAndConnectionFailures) {
  {
    SCOPED_TRACE("resolution fails in the third cycle");
    MappedClient c;
    c.resolveTo = {{kIpA, 9421}};  // unmapped: every connect fails
    // Cycles 1 and 2 each try A once and fail; the third resolution then fails, so there are 3
    // resolve calls and 2 connects.
    c.failResolveAtCall = 3;
    EXPECT_EQ(c.Connect(), 26);
    EXPECT_EQ(c.resolveCalls, 3);
    EXPECT_EQ(c.connects.size(), 2u);
  }
  {
    SCOPED_TRACE("nothing reachable in five cycles");
    MappedClient c;
    c.resolveTo = {{kIpA, 9421}, {kIpB, 9421}};
    EXPECT_EQ(c.Connect(), 26);
    EXPECT_EQ(c.resolveCalls, 5);
    // Five cycles with two unreachable addresses each give 10 connects.
    EXPECT_EQ(c.connects.size(), 10u);
  }
  {
    SCOPED_TRACE("no address at all");
    MappedClient c;
    EXPECT_EQ(c.Connect(), 26);
    EXPECT_EQ(c.resolveCalls, 1);
  }
  {
    SCOPED_TRACE("the log line names host and port");
    test::CaptureLogger log;
    MappedClient c(&log);
    c.SetHostPort(u"master.example", u"9421");
    c.failResolveAtCall = 1;
    EXPECT_EQ(c.Connect(), 26);
    EXPECT_TRUE(log.has("can''t resolve source hostname and/or portname (master.example:9421)"));
  }
}

// A master that takes no connection (frozen, its queue full of our earlier tries): the
// connect of a registration asks the thread's waiting hook as an answer's wait does, so the
// host keeps being called and an abort ends it.
TEST(Register, AConnectTheMasterNeverTakesAsksTheWaitingHook) {
  // Fills the listener's accept queue with up to 16 pending connects, stopping at the first one
  // refused. The client's own connect then cannot complete.
  NetStartup();
  uint16_t port = 0;
  TSocket listener = TcpListen(0x7F000001, 0, 0, &port);
  ASSERT_NE(listener, INVALID_SOCK);
  std::vector<TSocket> socks;
  for (int i = 0; i < 16; ++i) {
    socks.push_back(TcpSocket());
    if (TcpConnect(socks.back(), 0x7F000001, port, 200) != 0) break;
  }
  TMfsClient c(false, nullptr);
  c.SetHostPort(u"127.0.0.1", Utf8ToUtf16(std::to_string(port)));
  int asked = 0;
  // The hook returns true on its second call. That ends the wait and makes Connect fail, so
  // `asked` proves the connect loop polled it.
  const std::function<bool()> hook = [&] { return ++asked >= 2; };
  {
    // The hook is installed only for the lifetime of this object, which covers just the Connect
    // call.
    const TExchangeWaitHook waiting(hook);
    EXPECT_NE(c.Connect(), 0);
  }
  EXPECT_GE(asked, 2) << "the connect never asked the hook";
  for (auto& k : socks) TcpClose(k, 0);
  TcpClose(listener, 0);
}

TEST(Register, AnswerHeaderNotReadTriesTheNextAddress) {
  // The first master closes without answering; the second registers.
  FakeMaster a([](const FakeMsg&) { return FakeReply::Close(); });
  FakeMaster b(test::MasterHandler({}, nullptr));
  MappedClient c;
  c.resolveTo = {{kIpA, 9421}, {kIpB, 9421}};
  c.ports = {{kIpA, a.port()}, {kIpB, b.port()}};
  EXPECT_EQ(c.Connect(), 0);
  EXPECT_EQ(c.MasterIp(), kIpB);
}

}  // namespace
}  // namespace mfs
