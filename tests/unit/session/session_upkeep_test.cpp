// Upkeep of a session against fake masters: re-registration, close, release of open files,
// NOPs, the keep-alive thread and what Destroy leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
using test::FakeMasterSession;
using test::FakeMsg;
using test::FakeReply;
using test::MappedClient;
using test::RegisterFrame;

// The same 64 blob bytes that open every registration and close frame checked here.
const Bytes kBlob(REGISTER_BLOB, REGISTER_BLOB + 64);

FakeMasterConfig Cfg(uint32_t sid) {
  FakeMasterConfig c;
  c.sessionId = sid;
  return c;
}

TEST(ReConnect, SendsTheSessionIdAndKeepsIt) {
  FakeMasterSession s(nullptr, Cfg(0xA1B2C3D4));
  ASSERT_TRUE(s.ok());
  s.client().SetConnected(false);
  EXPECT_EQ(s.client().ReConnect(), 0);
  EXPECT_TRUE(s.client().GetConnected());
  EXPECT_EQ(s.client().SessionID(), 0xA1B2C3D4u);
  std::vector<FakeMsg> regs = s.master().messagesOfType(CLTOMA_FUSE_REGISTER);
  ASSERT_EQ(regs.size(), 2u);
  // The reconnect payload is blob, subcode 3, the session id, then four fixed bytes: 64 + 1 + 4 +
  // 2 + 1 + 1 = 73. With the 8-byte header the frame is 81 bytes.
  const Bytes golden = BytesBuilder().u32(400).u32(73).bytes(kBlob).u8(3).u32(0xA1B2C3D4).u16(1).u8(7).u8(28);
  EXPECT_EQ(regs[1].frame(), golden);
  EXPECT_EQ(golden.size(), 81u);
  EXPECT_EQ(regs[1].conn, 1);  // on a fresh connection
}

TEST(ReConnect, ConnectedOrWithoutIdSendsNothing) {
  FakeMasterSession s;
  ASSERT_TRUE(s.ok());
  // On a connected session ReConnect returns 0 and sends nothing; only the first registration is
  // seen.
  EXPECT_EQ(s.client().ReConnect(), 0);
  EXPECT_EQ(s.master().messages().size(), 1u);

  test::CaptureLogger log;
  TMfsClient fresh(false, &log);
  // Without a session id there is nothing to re-register, so ReConnect returns -1 without
  // connecting.
  EXPECT_EQ(fresh.ReConnect(), -1);
  EXPECT_TRUE(log.has("can''t register: session not created"));
}

// Answers to the re-registration and what ReConnect makes of them.
struct ReCase {
  const char* name;
  Bytes answer;
  int32_t result;
  bool keepsId;
  const char* log;
};

TEST(ReConnect, AnswersAndTheirResults) {
  // Status 35 or an unknown status clears the session id, so the next Connect asks for a new
  // session. Transport and format errors return 28 and keep the id. A NOP whose payload is not all
  // zero is taken as the answer and rejected as type 0.
  const std::vector<ReCase> cases = {
      {"status 0 after a NOP", test::Cat({test::Frame(0, {0, 0, 0, 0}), RegisterFrame({0})}), 0, true,
       "registered to master"},
      {"bad session id", RegisterFrame({35}), 35, false, "master: register status: Bad session id"},
      {"unknown status", RegisterFrame({200}), 200, false, "master: register status: unknown error 200"},
      {"wrong type", test::Frame(402, {0}), 28, true, "master: register error bad answer: 402"},
      {"NOP with another id taken as answer", test::Frame(0, {0, 0, 0, 9}), 28, true,
       "master: register error bad answer: 0"},
      {"wrong length", RegisterFrame({0, 0}), 28, true, "master: register error bad length: 2"},
      {"no answer", {}, 28, true, "master: register error, read header: "},
      {"short payload", BytesBuilder().u32(401).u32(4).u8(1), 28, true,
       "master: register error, read data: "},
  };
  for (const ReCase& k : cases) {
    SCOPED_TRACE(k.name);
    test::CaptureLogger log;
    FakeMaster m([&](const FakeMsg& msg) {
      // The first connect registers a new session with id 0x55. Every later frame gets the case's
      // bytes, after which the fake closes the connection.
      if (msg.subCode() == REGISTER_NEWSESSION) return FakeReply::Send(test::RegisterAnswer35(Cfg(0x55)));
      return FakeReply::Close(k.answer);
    });
    auto c = test::NewClientFor(m, &log);
    ASSERT_EQ(c->Connect(), 0);
    c->SetConnected(false);
    EXPECT_EQ(c->ReConnect(), k.result);
    EXPECT_EQ(c->GetConnected(), k.result == 0);
    EXPECT_EQ(c->SessionID(), k.keepsId ? 0x55u : 0u);
    EXPECT_EQ(c->HasSocket(), k.result == 0);
    EXPECT_TRUE(log.has(k.log, true)) << k.log;
  }
}

// Connect first tries to reconnect with 0x10. Because status 35 clears that id, it then registers
// anew and gets 0x20, so two new-session requests are seen.
TEST(ReConnect, RefusedIdLeadsConnectToANewSession) {
  int newSessions = 0;
  FakeMaster m([&](const FakeMsg& msg) {
    if (msg.subCode() == REGISTER_NEWSESSION)
      return FakeReply::Send(test::RegisterAnswer35(Cfg(++newSessions == 1 ? 0x10 : 0x20)));
    return FakeReply::Close(RegisterFrame({35}));
  });
  auto c = test::NewClientFor(m);
  ASSERT_EQ(c->Connect(), 0);
  c->SetConnected(false);
  EXPECT_EQ(c->Connect(), 0);
  EXPECT_EQ(c->SessionID(), 0x20u);
  EXPECT_EQ(newSessions, 2);
}

constexpr uint32_t kIpA = 0xC0000201;
constexpr uint32_t kIpB = 0xC0000202;
constexpr uint32_t kIpC = 0xC0000203;

TEST(ReConnect, RedirectsAndAddressList) {
  {
    // A redirects to itself, so the client tries A five times and then the resolved list (C). The
    // fifth and sixth connects are A and C.
    SCOPED_TRACE("the current address named five times: next address of the list");
    FakeMaster a([](const FakeMsg&) { return FakeReply::Close(RegisterFrame(BytesBuilder().u32(kIpA))); });
    FakeMaster b(test::MasterHandler({}, nullptr));
    MappedClient c;
    c.resolveTo = {{kIpC, 9421}};
    c.ports = {{kIpA, a.port()}, {kIpC, b.port()}};
    ASSERT_EQ(c.Connect(), 0);  // registers on C
    c.SetConnected(false);
    c.SetMasterForTest(kIpA, 9421);
    c.connects.clear();
    EXPECT_EQ(c.ReConnect(), 0);
    ASSERT_EQ(c.connects.size(), 6u);
    EXPECT_EQ(c.connects[4].first, kIpA);
    EXPECT_EQ(c.connects[5].first, kIpC);
  }
  {
    // A redirect to a new leader is followed at once with the current port, 7000. It is not
    // resolved again, so only two connects are made.
    SCOPED_TRACE("a new leader is tried at once, with the same port");
    FakeMaster a([](const FakeMsg&) { return FakeReply::Close(RegisterFrame(BytesBuilder().u32(kIpB))); });
    FakeMaster b(test::MasterHandler({}, nullptr));
    MappedClient c;
    c.resolveTo = {{kIpB, 9421}};
    c.ports = {{kIpA, a.port()}, {kIpB, b.port()}};
    ASSERT_EQ(c.Connect(), 0);
    c.SetConnected(false);
    c.SetMasterForTest(kIpA, 7000);
    c.connects.clear();
    EXPECT_EQ(c.ReConnect(), 0);
    ASSERT_EQ(c.connects.size(), 2u);
    EXPECT_EQ(c.connects[1], std::make_pair(kIpB, uint16_t(7000)));
  }
  {
    SCOPED_TRACE("two masters naming each other are given up");
    FakeMaster a([](const FakeMsg& m) {
      if (m.subCode() == REGISTER_NEWSESSION) return FakeReply::Send(test::RegisterAnswer35({}));
      return FakeReply::Close(RegisterFrame(BytesBuilder().u32(kIpB)));
    });
    FakeMaster b([](const FakeMsg&) { return FakeReply::Close(RegisterFrame(BytesBuilder().u32(kIpA))); });
    MappedClient c;
    c.resolveTo = {{kIpA, 9421}};
    c.ports = {{kIpA, a.port()}, {kIpB, b.port()}};
    ASSERT_EQ(c.Connect(), 0);
    c.SetConnected(false);
    c.connects.clear();
    EXPECT_EQ(c.ReConnect(), -1);
    // The cap allows kMaxLeaderRedirects hops, five tries of the current master, and five tries
    // for each of six addresses or cycles.
    EXPECT_LE(c.connects.size(), size_t(kMaxLeaderRedirects + 5 + 5 * 6));
  }
  {
    // B, the current master, is unmapped and fails. The one resolution yields A, which is unmapped
    // too, so ReConnect returns 26 after two connects and keeps the id for a later retry.
    SCOPED_TRACE("nothing reachable: one resolution pass, then 26");
    MappedClient c;
    c.resolveTo = {{kIpA, 9421}};
    c.SetSessionID(0x99);
    c.SetMasterForTest(kIpB, 9421);
    EXPECT_EQ(c.ReConnect(), 26);
    EXPECT_EQ(c.resolveCalls, 1);
    EXPECT_EQ(c.connects.size(), 2u);  // the current master, then A: the caller's wait tries again
    EXPECT_EQ(c.SessionID(), 0x99u);
    c.connects.clear();
    EXPECT_EQ(c.Connect(), 26);
    // The current master, the list known, the list resolved again: no new session is asked
    // of a master not reached (a pass of its own).
    EXPECT_LE(c.connects.size(), 3u) << "a new session was asked of a master not reached";
  }
  {
    SCOPED_TRACE("resolution fails");
    MappedClient c;
    c.failResolveAtCall = 1;
    c.SetSessionID(0x99);
    c.SetMasterForTest(kIpB, 9421);
    EXPECT_EQ(c.ReConnect(), 26);
    // Only the current master is tried; after the resolution fails no list is left to walk.
    EXPECT_EQ(c.connects.size(), 1u);
  }
}

// A master that answers the re-registration only with NOPs fails it once the exchange's
// deadline has passed, instead of holding the session's write lock for as long as it likes.
TEST(ReConnect, AMasterSendingOnlyNopsIsGivenUp) {
  test::CaptureLogger log;
  std::atomic<bool> done{false};
  FakeMaster* self = nullptr;
  FakeMaster m([&](const FakeMsg& msg) {
    if (msg.subCode() == REGISTER_NEWSESSION) return FakeReply::Send(test::RegisterAnswer35(Cfg(0x66)));
    // Pushes a NOP every 100 ms, for at most 10 s, and stops once the test sets `done` or a push
    // fails. `self` is set before any client connects, so the handler never sees it null.
    for (int i = 0; i < 100 && !done && self->push(test::Frame(0, {0, 0, 0, 0})); ++i) SleepMs(100);
    return FakeReply::Close();
  });
  self = &m;
  auto c = test::NewClientFor(m, &log);
  ASSERT_EQ(c->Connect(), 0);
  c->SetConnected(false);
  TMfsTimeouts t = c->Timeouts();
  // With a 300 ms I/O timeout and an 800 ms exchange deadline, the steady NOPs must still end the
  // re-registration well under 3000 ms.
  t.regIo = 300;
  t.exchange = 800;
  c->SetTimeouts(t);
  const uint32_t t0 = TickCount();
  EXPECT_EQ(c->ReConnect(), 28);
  const uint32_t took = TickCount() - t0;
  done = true;
  EXPECT_LT(took, 3000u) << "NOPs held the re-registration";
  EXPECT_FALSE(c->GetConnected());
  EXPECT_FALSE(c->HasSocket());
  // A timeout is a transport failure, so the id is kept (unlike status 35).
  EXPECT_EQ(c->SessionID(), 0x66u);
  EXPECT_TRUE(log.has("master: register error, no answer in time"));
}

// A session that has an id but no master address yet (none was ever resolved) resolves the
// name first instead of connecting to 0.0.0.0.
TEST(ReConnect, WithoutAMasterAddressResolvesTheName) {
  // The session id is set directly and no master address is ever set, so ReConnect has only the
  // host name to work from.
  FakeMaster a(test::MasterHandler({}, nullptr));
  MappedClient c;
  c.resolveTo = {{kIpA, 9421}};
  c.ports = {{kIpA, a.port()}};
  c.SetSessionID(0x77);
  EXPECT_EQ(c.ReConnect(), 0);
  EXPECT_EQ(c.resolveCalls, 1);
  ASSERT_FALSE(c.connects.empty());
  EXPECT_EQ(c.connects.front().first, kIpA);
  for (const auto& at : c.connects) EXPECT_NE(at.first, 0u);
}

// Close holds the write lock for its whole run: a Connect on another thread waits for it and
// never has its fresh socket closed under it (or a session marked connected on a socket
// that Close has closed).
TEST(Close, RacingAConnectNeverClosesItsSocket) {
  FakeMaster m([](const FakeMsg& msg) {
    if (msg.type == CLTOMA_FUSE_REGISTER && msg.subCode() == REGISTER_CLOSESESSION) {
      // The delay keeps Close busy while the connector thread starts its Connect. The fake then
      // closes, which ends Close's drain.
      SleepMs(30);  // the close's drain is still running when the next Connect starts
      return FakeReply::Close();
    }
    return test::MasterHandler({}, [](const FakeMsg& q) { return FakeReply::Send(test::Answer(q, {7})); })(msg);
  });
  auto c = test::NewClientFor(m);
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(c->Connect(), 0);
    std::atomic<bool> go{false};
    std::atomic<int32_t> connectResult{99};
    std::thread closer([&] {
      while (!go) std::this_thread::yield();
      c->Close();
    });
    std::thread connector([&] {
      while (!go) std::this_thread::yield();
      // The delay makes it likely that Close takes the lock first, so Connect has to wait for it.
      SleepMs(1);
      connectResult = c->Connect();
    });
    go = true;
    closer.join();
    connector.join();
    EXPECT_EQ(connectResult, 0);
    if (c->GetConnected()) {
      EXPECT_TRUE(c->HasSocket());
      // The fake answers this request with the single byte 7, and the rejecting parser is expected
      // to surface 7 as the result. Getting 7 proves the socket is live and talks to the master.
      EXPECT_EQ(c->Request(446, 0, nullptr, [](WireReader&) { return TMfsClient::kAnswerRejected; }), 7)
          << "the session is marked connected on a socket that works";
    }
  }
}

TEST(Close, SendsReleaseAndCloseOnlyForARegisteredSession) {
  {
    SCOPED_TRACE("registered");
    FakeMasterSession s(nullptr, Cfg(0x01020304));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.client().Close(), 0);
    EXPECT_FALSE(s.client().GetConnected());
    EXPECT_EQ(s.client().SessionID(), 0u);
    EXPECT_FALSE(s.client().HasSocket());
    ASSERT_TRUE(s.master().waitForMessages(3, 2000));
    std::vector<FakeMsg> m = s.master().messages();
    ASSERT_EQ(m.size(), 3u);
    // Release of open files with an empty list: a type word and a zero length. It is the same
    // frame CloseFiles({}) sends below.
    EXPECT_EQ(m[1].frame(), (Bytes{0, 0, 1, 0xF3, 0, 0, 0, 0}));
    // Close payload: blob, subcode 6, session id, so 64 + 1 + 4 = 69 bytes, plus 8 of header = 77.
    const Bytes close = BytesBuilder().u32(400).u32(69).bytes(kBlob).u8(6).u32(0x01020304);
    EXPECT_EQ(m[2].frame(), close);
    EXPECT_EQ(close.size(), 77u);
    EXPECT_EQ(s.client().Close(), -1);  // a second close sends nothing
  }
  {
    SCOPED_TRACE("connected without session id");
    FakeMasterSession s;
    ASSERT_TRUE(s.ok());
    // With id 0 Close only drops the socket; the fake sees the connection end and no new message.
    s.client().SetSessionID(0);
    EXPECT_EQ(s.client().Close(), 0);
    EXPECT_FALSE(s.client().HasSocket());
    EXPECT_TRUE(s.master().waitForNoConnection(2000));
    EXPECT_EQ(s.master().messages().size(), 1u);
  }
  {
    SCOPED_TRACE("not connected");
    FakeMasterSession s;
    ASSERT_TRUE(s.ok());
    s.client().SetConnected(false);
    // Close on a session marked not connected returns -1 and touches nothing: the socket and the
    // id 0x1234 stay.
    EXPECT_EQ(s.client().Close(), -1);
    EXPECT_TRUE(s.client().HasSocket());
    EXPECT_EQ(s.client().SessionID(), 0x1234u);
  }
}

TEST(Close, DestroyOfABrokenSessionReleasesItsSocket) {
  FakeMaster m(test::MasterHandler({}, nullptr));
  auto c = test::NewClientFor(m);
  ASSERT_EQ(c->Connect(), 0);
  c->SetConnected(false);
  // Destroying a broken session still closes its socket, and it sends neither a release nor a
  // close frame.
  c.reset();
  EXPECT_TRUE(m.waitForNoConnection(2000));
  EXPECT_EQ(m.messages().size(), 1u);  // nothing but the registration
}

TEST(OneWayMessages, NopAndReleaseOfOpenFiles) {
  FakeMasterSession s;
  ASSERT_TRUE(s.ok());
  TMfsClient& c = s.client();
  // Backdates the last-write stamp by 100000 ms; NopSend must restamp it, which brings the idle
  // time below 50000.
  c.SetSockTimeWr(TickCount() - 100000);
  EXPECT_EQ(c.NopSend(), 0);
  EXPECT_LT(c.GetSockTimeDt(), 50000u);
  EXPECT_EQ(c.CloseFiles({}), 0);
  // Each handle goes out as a big-endian u32. Two handles give length 8: 7, then 0x01020304 as
  // bytes 1, 2, 3, 4.
  EXPECT_EQ(c.CloseFiles({7, 0x01020304}), 0);
  ASSERT_TRUE(s.master().waitForMessages(4, 2000));
  std::vector<FakeMsg> m = s.master().messages();
  // NOP frame: type 0 with a 4-byte zero payload.
  EXPECT_EQ(m[1].frame(), (Bytes{0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
  EXPECT_EQ(m[2].frame(), (Bytes{0, 0, 1, 0xF3, 0, 0, 0, 0}));
  EXPECT_EQ(m[3].frame(), (Bytes{0, 0, 1, 0xF3, 0, 0, 0, 8, 0, 0, 0, 7, 1, 2, 3, 4}));

  c.SetConnected(false);
  EXPECT_EQ(c.NopSend(), -1);
  // While disconnected, an empty release still returns 0 but, like NopSend, puts nothing on the
  // wire, so only five messages are ever seen.
  EXPECT_EQ(c.CloseFiles({}), 0);
  c.SetConnected(true);
  EXPECT_EQ(c.NopSend(), 0);
  ASSERT_TRUE(s.master().waitForMessages(5, 2000));
  m = s.master().messages();
  ASSERT_EQ(m.size(), 5u);  // nothing went out while disconnected
  EXPECT_EQ(m[4].type, 0u);
}

TEST(OneWayMessages, NopSendOnALostConnectionMarksTheSessionBroken) {
  FakeMasterSession s;
  ASSERT_TRUE(s.ok());
  s.master().dropConnection();
  ASSERT_TRUE(s.master().waitForNoConnection(2000));
  // The first write after the peer's close may still be accepted by the local stack.
  int r = 0;
  // Retries for up to about 500 ms, because an early write after the peer's close can still
  // succeed locally.
  for (int i = 0; i < 50 && r == 0; ++i) {
    r = s.client().NopSend();
    if (r == 0) SleepMs(10);
  }
  EXPECT_EQ(r, -1);
  EXPECT_FALSE(s.client().GetConnected());
}

TEST(OneWayMessages, NopReadsTheMastersAnswer) {
  FakeMasterSession s;
  ASSERT_TRUE(s.ok());
  TMfsTimeouts t = s.client().Timeouts();
  // A 300 ms payload timeout keeps the failing second Nop short.
  t.payload = 300;
  s.client().SetTimeouts(t);
  // The answer is queued before the call, so the first Nop reads it at once.
  ASSERT_TRUE(s.master().push(test::NopPacket()));
  EXPECT_EQ(s.client().Nop(), 0);
  EXPECT_TRUE(s.client().GetConnected());
  EXPECT_EQ(s.client().Nop(), -1);  // no answer this time
  EXPECT_FALSE(s.client().GetConnected());
}

TEST(OneWayMessages, NopAndCloseWaitForAnExchangeInProgress) {
  // The master takes 300 ms to answer; a NOP or a close started meanwhile must not come
  // between the request and its answer.
  std::atomic<uint32_t> answeredAt{0};
  std::atomic<bool> requestArrived{false};
  FakeMasterSession s([&](const FakeMsg& m) {
    if (m.type == 446) requestArrived = true;
    SleepMs(300);
    answeredAt = TickCount();
    return FakeReply::Send(test::Answer(m, {1, 2, 3}));
  });
  ASSERT_TRUE(s.ok());
  TMfsClient& c = s.client();
  std::atomic<uint32_t> nopDoneAt{0}, closeDoneAt{0};
  std::atomic<int32_t> nopResult{99}, closeResult{99}, requestResult{99};
  std::thread request([&] {
    // The parser accepts only the 3-byte answer.
    requestResult = c.Request(446, 0, nullptr, [](WireReader& a) {
      return a.left() == 3 ? 0 : TMfsClient::kAnswerRejected;
    });
  });
  // The NOP and the close start only once the exchange is surely under way (a loaded
  // machine may start the request's thread late).
  for (int i = 0; i < 1000 && !requestArrived; ++i) SleepMs(5);
  if (!requestArrived) {
    request.join();
    FAIL() << "the request never reached the master";
  }
  std::thread nop([&] {
    nopResult = c.NopSend();
    nopDoneAt = TickCount();
  });
  // Lets the NOP start waiting before Close does, so both wait behind the same exchange.
  SleepMs(20);
  std::thread close([&] {
    closeResult = c.Close();
    closeDoneAt = TickCount();
  });
  request.join();
  nop.join();
  close.join();
  EXPECT_EQ(requestResult, 0);
  ASSERT_NE(answeredAt, 0u);
  // The signed difference of the tick values stays correct even if the counter wraps between the
  // two stamps.
  EXPECT_GE(int32_t(nopDoneAt - answeredAt), 0);
  EXPECT_GE(int32_t(closeDoneAt - answeredAt), 0);
  EXPECT_EQ(closeResult, 0);
  EXPECT_FALSE(c.GetConnected());
}

// A fake clock that the tests move by hand, so the keep-alive thread's idle checks do not depend
// on real time.
std::atomic<uint32_t> gTick{1000};
uint32_t FakeTick() { return gTick.load(); }

TEST(NopThread, SendsANopOnlyAfterMoreThan2000IdleMs) {
  gTick = 1000;
  SetTickSource(&FakeTick);
  {
    FakeMaster m(test::MasterHandler({}, nullptr));
    // The first constructor argument is true here, unlike the sessions that expect no NOPs of
    // their own.
    TMfsClient c(true, nullptr);
    test::AimAt(c, m);
    ASSERT_EQ(c.Connect(), 0);  // the write stamp is now 1000
    gTick = 3000;               // 2000 ms idle: not yet
    SleepMs(200);
    EXPECT_EQ(m.messagesOfType(ANTOAN_NOP).size(), 0u);
    gTick = 3001;
    EXPECT_TRUE(m.waitForMessages(2, 2000));
    EXPECT_EQ(m.messagesOfType(ANTOAN_NOP).size(), 1u);
    SleepMs(150);
    EXPECT_EQ(m.messagesOfType(ANTOAN_NOP).size(), 1u);  // stamped at 3001: idle again only later
    // 3001 + 2001: idle for more than 2000 ms again, so a second NOP (the third message) follows.
    gTick = 5002;
    EXPECT_TRUE(m.waitForMessages(3, 2000));
  }
  // Restores the real tick source so later tests do not run on the fake clock.
  SetTickSource(nullptr);
}

TEST(NopThread, SessionWithoutThreadSendsNothingByItself) {
  SetTickSource(&FakeTick);
  {
    FakeMasterSession s;
    ASSERT_TRUE(s.ok());
    // The fake clock jumps 100000 ms ahead, far past the idle limit, yet no NOP is sent because
    // this session has no keep-alive thread.
    gTick = gTick + 100000;
    SleepMs(150);
    EXPECT_EQ(s.master().messagesOfType(ANTOAN_NOP).size(), 0u);
  }
  SetTickSource(nullptr);
}

}  // namespace
}  // namespace mfs
