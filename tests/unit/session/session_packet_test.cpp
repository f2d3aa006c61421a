// The master packet exchange: buffer rules of TMfsPkt, what the exchange skips, takes and
// refuses on the wire, and the request pattern built on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "capture_logger.h"
#include "fake_master.h"
#include "session/mfs_client.h"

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
using test::Packet;

TEST(PacketBuffers, SetupUsesInlineAreasUpTo52PayloadBytes) {
  TMfsClient c(false, nullptr);
  TMfsPkt p;
  c.PacketInit(p);
  EXPECT_EQ(p.oBuff, p.oBuffInt);
  EXPECT_EQ(p.iBuff, p.iBuffInt);
  EXPECT_EQ(p.oSize, 64);
  EXPECT_EQ(p.iSize, 64);
  EXPECT_EQ(p.packetId, 0u);

  // The worked example: GETGOAL of inode 5.
  uint8_t* d = c.PacketSetup(p, 446, 5);
  EXPECT_EQ(d, p.oBuff + 12);
  WireWriter(d, 5).u32(5).u8(0);
  EXPECT_EQ(Bytes(p.oBuff, p.oBuff + p.oLeng),
            (Bytes{0, 0, 1, 0xBE, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 5, 0}));

  c.PacketSetup(p, 1, 52);
  EXPECT_EQ(p.oBuff, p.oBuffInt);
  EXPECT_EQ(p.oLeng, 64);
  c.PacketSetup(p, 1, 53);
  EXPECT_NE(p.oBuff, p.oBuffInt);
  EXPECT_EQ(p.oSize, 65);
  EXPECT_EQ(p.oLeng, 65);
  // A smaller request keeps the grown block until PacketFree.
  c.PacketSetup(p, 1, 4);
  EXPECT_NE(p.oBuff, p.oBuffInt);
  EXPECT_EQ(p.oLeng, 16);
  EXPECT_EQ(c.PacketFree(p), 0);
  EXPECT_EQ(p.oBuff, p.oBuffInt);
  EXPECT_EQ(p.oSize, 64);
  EXPECT_EQ(p.oLeng, 0);
  EXPECT_EQ(c.PacketFree(p), 0);  // twice is harmless
  EXPECT_EQ(p.iBuff, p.iBuffInt);
}

// What the fake sends in answer to the test's request, and what the exchange must make of it.
struct WireCase {
  const char* name;
  std::function<Bytes(const FakeMsg&)> reply;
  FakeReply::Then then;
  int32_t result;
  bool connected;
  Bytes answer;     // dBuff/dLeng on success
  const char* log;  // expected log line, or nullptr
};

Bytes Payload(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i + 1);
  return b;
}

TEST(PacketExchange, SkipsTakesAndRefusesMessages) {
  const Bytes ans = {1, 2, 3, 4, 5, 6, 7};
  const std::vector<WireCase> cases = {
      {"answer", [&](const FakeMsg& m) { return Answer(m, ans); }, FakeReply::kKeep, 0, true, ans, nullptr},
      {"three NOPs first",
       [&](const FakeMsg& m) { return Cat({NopPacket(), NopPacket(), NopPacket(), Answer(m, ans)}); },
       FakeReply::kKeep, 0, true, ans, nullptr},
      // Skipped messages carry payloads: those must be dropped, not parsed as headers.
      {"unknown-command and bad-size messages with payloads first",
       [&](const FakeMsg& m) {
         return Cat({Packet(1, 0, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}), Packet(2, 0, {0, 0, 1, 0xA3}),
                     Answer(m, ans)});
       },
       FakeReply::kKeep, 0, true, ans, nullptr},
      {"NOP with a payload first",
       [&](const FakeMsg& m) { return Cat({Packet(0, 0, {0, 0, 0, 12, 0, 0, 0, 0}), Answer(m, ans)}); },
       FakeReply::kKeep, 0, true, ans, nullptr},
      // An answer to another request is no answer to this one: none is handed back (the
      // request then fails as malformed) and the stream is not trusted any further.
      {"answer of another type", [&](const FakeMsg& m) { return Packet(777, m.msgId(), ans); },
       FakeReply::kKeep, 0, false, {}, "master: unexpected answer type"},
      {"answer without payload", [&](const FakeMsg& m) { return Answer(m, {}); }, FakeReply::kKeep, 0,
       true, {}, nullptr},
      {"64-byte answer", [&](const FakeMsg& m) { return Answer(m, Payload(64)); }, FakeReply::kKeep, 0,
       true, Payload(64), nullptr},
      {"65-byte answer", [&](const FakeMsg& m) { return Answer(m, Payload(65)); }, FakeReply::kKeep, 0,
       true, Payload(65), nullptr},
      {"large answer", [&](const FakeMsg& m) { return Answer(m, Payload(300000)); }, FakeReply::kKeep,
       0, true, Payload(300000), nullptr},
      // Only the answer echoing the request's id is its answer: one of the right type under
      // another id (a repeated or late answer to another request) means the stream is out
      // of step.
      {"message with another id before the answer",
       [&](const FakeMsg& m) { return Cat({Packet(m.type + 1, m.msgId() + 1, {}), Answer(m, ans)}); },
       FakeReply::kKeep, -1, false, {}, "master: got unexpected queryid"},
      {"answer with id 0", [&](const FakeMsg& m) { return Packet(m.type + 1, 0, ans); },
       FakeReply::kKeep, -1, false, {}, "master: got unexpected queryid"},
      {"answer with the id of the request before",
       [&](const FakeMsg& m) { return Packet(m.type + 1, m.msgId() - 1, ans); },
       FakeReply::kKeep, -1, false, {}, "master: got unexpected queryid"},
      {"length field 3", [&](const FakeMsg& m) { return BytesBuilder().u32(m.type + 1).u32(3).u32(0).done(); },
       FakeReply::kKeep, -1, false, {}, "master: packet too small"},
      {"length field 2^31", [&](const FakeMsg& m) { return BytesBuilder().u32(m.type + 1).u32(0x80000000u).u32(0).done(); },
       FakeReply::kKeep, -1, false, {}, "master: packet too small"},
      {"length above the cap",
       [&](const FakeMsg& m) { return BytesBuilder().u32(m.type + 1).u32(kMaxAnswerSize + 5).u32(0).done(); },
       FakeReply::kKeep, -1, false, {}, "master: packet too big"},
      {"skipped message above the cap",
       [&](const FakeMsg&) { return BytesBuilder().u32(1).u32(kMaxAnswerSize + 5).u32(0).done(); },
       FakeReply::kKeep, -1, false, {}, "master: packet too big"},
      {"close before the header", [&](const FakeMsg&) { return Bytes(); }, FakeReply::kClose, -1, false,
       {}, "master: connection lost (1)"},
      {"close inside the header", [&](const FakeMsg&) { return Bytes{0, 0, 1}; }, FakeReply::kClose, -1,
       false, {}, "master: connection lost (1)"},
      {"close inside the payload",
       [&](const FakeMsg& m) { Bytes a = Answer(m, ans); a.resize(a.size() - 2); return a; },
       FakeReply::kClose, -1, false, {}, "master: connection lost (2)"},
      {"close inside a skipped payload",
       [&](const FakeMsg&) { Bytes a = Packet(1, 0, Payload(20)); a.resize(a.size() - 2); return a; },
       FakeReply::kClose, -1, false, {}, "master: connection lost (2)"},
      {"stall before the header", [&](const FakeMsg&) { return Bytes(); }, FakeReply::kStall, -1, false,
       {}, "master: tcp recv error"},
      {"stall inside the payload",
       [&](const FakeMsg& m) { Bytes a = Answer(m, ans); a.resize(a.size() - 2); return a; },
       FakeReply::kStall, -1, false, {}, "master: tcp recv error: (2)"},
  };
  for (const WireCase& k : cases) {
    SCOPED_TRACE(k.name);
    test::CaptureLogger log;
    FakeMasterSession s(
        [&](const FakeMsg& m) { return FakeReply{k.reply(m), k.then}; }, {}, false, &log);
    ASSERT_TRUE(s.ok());
    // A stalled master is silent for good, so its cases wait a short time; every other case
    // waits as long as a loaded machine may need to deliver what the fake has sent.
    const uint32_t wait = k.then == FakeReply::kStall ? 300 : 30000;
    TMfsTimeouts t = s.client().Timeouts();
    t.header = wait;
    t.payload = wait;
    t.exchange = 60000;
    s.client().SetTimeouts(t);
    TMfsClient& c = s.client();
    TMfsPkt p;
    c.PacketInit(p);
    WireWriter(c.PacketSetup(p, 446, 5), 5).u32(5).u8(0);
    const uint8_t* d = nullptr;
    uint32_t n = 77;
    EXPECT_EQ(c.PacketSendReceive(p, d, n, 447, true), k.result);
    EXPECT_EQ(c.GetConnected(), k.connected);
    if (k.result == 0 && k.connected) {
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(Bytes(d, d + n), k.answer);
      EXPECT_EQ(p.iSize, k.answer.size() > 64 ? int32_t(k.answer.size()) : 64);
    } else {
      EXPECT_EQ(d, nullptr);
      EXPECT_EQ(n, 0u);
    }
    if (k.log) {
      EXPECT_TRUE(log.has(k.log)) << k.log;
    }
    c.PacketFree(p);
  }
}

// One receive may bring an answer and the master's messages after it: those belong to the
// next exchange, which must skip them and still find its own answer, short or long.
TEST(PacketExchange, MessagesAfterAnAnswerWaitForTheNextExchange) {
  int asked = 0;
  FakeMasterSession s([&](const FakeMsg& m) {
    const Bytes payload = Payload(++asked == 2 ? 9000 : 7);
    return FakeReply::Send(Cat({Answer(m, payload), NopPacket(), Packet(1, 0, Payload(5))}));
  });
  ASSERT_TRUE(s.ok());
  TMfsClient& c = s.client();
  for (size_t size : {7, 9000, 7}) {
    SCOPED_TRACE(size);
    TMfsPkt p;
    c.PacketInit(p);
    WireWriter(c.PacketSetup(p, 446, 5), 5).u32(5).u8(0);
    const uint8_t* d = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(c.PacketSendReceive(p, d, n, 447, true), 0);
    EXPECT_TRUE(c.GetConnected());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Bytes(d, d + n), Payload(size));
    c.PacketFree(p);
  }
}

TEST(PacketExchange, NextSetupReturnsTheAnswerBufferToItsInlineArea) {
  FakeMasterSession s([](const FakeMsg& m) { return FakeReply::Send(Answer(m, Payload(65))); });
  ASSERT_TRUE(s.ok());
  TMfsClient& c = s.client();
  TMfsPkt p;
  c.PacketInit(p);
  const uint8_t* d;
  uint32_t n;
  c.PacketSetup(p, 446, 0);
  ASSERT_EQ(c.PacketSendReceive(p, d, n, 447, true), 0);
  EXPECT_NE(p.iBuff, p.iBuffInt);
  c.PacketSetup(p, 446, 0);
  EXPECT_EQ(p.iBuff, p.iBuffInt);
  EXPECT_EQ(p.iSize, 64);
  EXPECT_EQ(p.iLeng, 0);
  c.PacketFree(p);
}

TEST(PacketExchange, NothingIsWrittenOnADisconnectedSession) {
  FakeMasterSession s([](const FakeMsg& m) { return FakeReply::Send(Answer(m, {1, 2})); });
  ASSERT_TRUE(s.ok());
  TMfsClient& c = s.client();
  TMfsPkt p;
  c.PacketInit(p);
  const uint8_t* d;
  uint32_t n;
  c.SetConnected(false);
  WireWriter(c.PacketSetup(p, 500, 4), 4).u32(111);
  EXPECT_EQ(c.PacketSendReceive(p, d, n, 501, true), -1);
  // The stream is ordered: once the next request has been answered, the first would have
  // arrived before it had it been written.
  c.SetConnected(true);
  WireWriter(c.PacketSetup(p, 502, 4), 4).u32(222);
  ASSERT_EQ(c.PacketSendReceive(p, d, n, 503, true), 0);
  std::vector<FakeMsg> r = s.requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].type, 502u);
  c.PacketFree(p);
}

std::atomic<uint32_t> gTick{0};
uint32_t SteppingTick() { return gTick += 1000; }  // every reading is a second later

TEST(PacketExchange, AMasterSendingOnlyNopsIsGivenUpAfterTheDeadline) {
  test::CaptureLogger log;
  FakeMasterSession s(
      [](const FakeMsg&) {
        Bytes many;
        for (int i = 0; i < 200; ++i) many = Cat({many, NopPacket()});
        return FakeReply::Stall(many);
      },
      {}, false, &log);
  ASSERT_TRUE(s.ok());
  SetTickSource(&SteppingTick);
  TMfsPkt p;
  TMfsClient& c = s.client();
  c.PacketInit(p);
  c.PacketSetup(p, 446, 0);
  const uint8_t* d;
  uint32_t n;
  const int32_t r = c.PacketSendReceive(p, d, n, 447, true);
  SetTickSource(nullptr);
  EXPECT_EQ(r, -1);
  EXPECT_FALSE(c.GetConnected());
  EXPECT_TRUE(log.has("master: no answer in time"));
  c.PacketFree(p);
}

// A master that holds its answer (a chunk it still counts as being written) sends only NOPs
// meanwhile and drops a link on which nothing came for long: while the answer is awaited the
// exchange sends NOPs back as an idle session's keep-alive does, and takes the answer.
TEST(PacketExchange, AHeldAnswerIsAwaitedWithNopsSentBack) {
  FakeMasterSession s([](const FakeMsg&) { return FakeReply::Stall(); });
  ASSERT_TRUE(s.ok());
  TMfsClient& c = s.client();
  std::atomic<bool> done{false};
  std::thread master([&] {
    // NOPs for 3.5 s, then the answer.
    for (int i = 0; i < 14 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      s.master().push(NopPacket());
    }
    const std::vector<FakeMsg> asked = s.master().messagesOfType(446);
    if (!asked.empty()) s.master().push(Answer(asked.back(), {7}));
  });
  TMfsPkt p;
  c.PacketInit(p);
  c.PacketSetup(p, 446, 0);
  const uint8_t* d = nullptr;
  uint32_t n = 0;
  const int32_t r = c.PacketSendReceive(p, d, n, 447, true);
  done = true;
  master.join();
  EXPECT_EQ(0, r);
  EXPECT_EQ(Bytes({7}), Bytes(d, d + n));
  EXPECT_TRUE(c.GetConnected());
  EXPECT_LE(1u, s.master().messagesOfType(0).size()) << "no NOP went back while the answer was held";
  c.PacketFree(p);
}

// Sends bytes one at a time, gapMs apart, on the fake's connection until done is raised.
void Trickle(test::FakeMaster& m, const Bytes& b, uint32_t gapMs, const std::atomic<bool>& done) {
  for (uint8_t byte : b) {
    if (done || !m.push({byte})) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
  }
}

// One request without payload on p (initialised here; the caller frees it).
int32_t ExchangeWithoutPayload(TMfsClient& c, TMfsPkt& p) {
  c.PacketInit(p);
  c.PacketSetup(p, 446, 0);
  const uint8_t* d = nullptr;
  uint32_t n = 0;
  return c.PacketSendReceive(p, d, n, 447, true);
}

using Clock = std::chrono::steady_clock;
long long MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A master that trickles its answer, stretches a long one past the exchange's deadline, or
// sends NOPs in its place, is given up within the time-outs.
TEST(PacketExchange, SlowAndHugeAnswersAreBounded) {
  struct SlowCase {
    const char* name;
    uint32_t payloadMs, exchangeMs;
    std::function<void(test::FakeMaster&, const FakeMsg&, const std::atomic<bool>&)> send;
    const char* log;
    long long within;  // ms
  };
  const SlowCase cases[] = {
      {"payload trickled a byte per 100 ms", 300, 60000,
       [](test::FakeMaster& m, const FakeMsg& q, const std::atomic<bool>& done) {
         const Bytes a = Answer(q, Payload(20));
         m.push(Bytes(a.begin(), a.begin() + 12));
         Trickle(m, Bytes(a.begin() + 12, a.end()), 100, done);
       },
       "master: tcp recv error: (2)", 1500},
      {"header trickled a byte per 100 ms", 300, 60000,
       [](test::FakeMaster& m, const FakeMsg& q, const std::atomic<bool>& done) {
         Trickle(m, Answer(q, Payload(1)), 100, done);
       },
       "master: tcp recv error", 1500},
      {"long answer in pieces past the exchange's deadline", 3000, 600,
       [](test::FakeMaster& m, const FakeMsg& q, const std::atomic<bool>& done) {
         const Bytes a = Answer(q, Payload(4 * 65536));
         for (size_t at = 0; at < a.size() && !done; at += 65536) {
           m.push(Bytes(a.begin() + at, a.begin() + std::min(a.size(), at + 65536)));
           std::this_thread::sleep_for(std::chrono::milliseconds(300));
         }
       },
       "master: no answer in time", 2000},
      {"a NOP every 50 ms past the exchange's deadline", 3000, 600,
       [](test::FakeMaster& m, const FakeMsg&, const std::atomic<bool>& done) {
         for (int i = 0; i < 200 && !done && m.push(NopPacket()); ++i)
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
       },
       "master: no answer in time", 2000},
  };
  for (const SlowCase& k : cases) {
    SCOPED_TRACE(k.name);
    test::CaptureLogger log;
    std::atomic<bool> done{false};
    FakeMasterSession s(nullptr, {}, false, &log);
    ASSERT_TRUE(s.ok());
    s.setRequestHandler([&](const FakeMsg& m) {
      k.send(s.master(), m, done);
      return FakeReply::None();
    });
    TMfsClient& c = s.client();
    TMfsTimeouts t = c.Timeouts();
    t.header = k.payloadMs;
    t.payload = k.payloadMs;
    t.exchange = k.exchangeMs;
    c.SetTimeouts(t);
    TMfsPkt p;
    const auto t0 = Clock::now();
    EXPECT_EQ(ExchangeWithoutPayload(c, p), -1);
    EXPECT_LT(MsSince(t0), k.within);
    done = true;
    EXPECT_FALSE(c.GetConnected());
    EXPECT_TRUE(log.has(k.log)) << k.log;
    c.PacketFree(p);
  }
}

TEST(PacketExchange, AnAnnouncedPayloadTakesMemoryOnlyAsItArrives) {
  FakeMasterSession s([](const FakeMsg& m) {
    // 200 MiB announced, 100 bytes sent, then silence.
    return FakeReply::Stall(Cat({BytesBuilder().u32(m.type + 1).u32(4 + (200u << 20)).u32(0).done(), Payload(100)}));
  });
  ASSERT_TRUE(s.ok());
  TMfsClient& c = s.client();
  TMfsTimeouts t = c.Timeouts();
  t.payload = 300;
  c.SetTimeouts(t);
  TMfsPkt p;
  EXPECT_EQ(ExchangeWithoutPayload(c, p), -1);
  EXPECT_LE(p.iSize, 65536) << "the buffer grew to the announced length before the bytes came";
  c.PacketFree(p);
}

TEST(PacketExchange, SuccessfulWriteStampsTheIdleClock) {
  FakeMasterSession s([](const FakeMsg& m) { return FakeReply::Send(Answer(m, {})); });
  ASSERT_TRUE(s.ok());
  TMfsClient& c = s.client();
  c.SetSockTimeWr(TickCount() - 100000);
  ASSERT_GT(c.GetSockTimeDt(), 50000u);
  TMfsPkt p;
  c.PacketInit(p);
  c.PacketSetup(p, 446, 0);
  const uint8_t* d;
  uint32_t n;
  ASSERT_EQ(c.PacketSendReceive(p, d, n, 447, true), 0);
  EXPECT_LT(c.GetSockTimeDt(), 50000u);
  c.PacketFree(p);
}

// ---- the request pattern ----

struct RequestCase {
  const char* name;
  Bytes answer;  // payload of the master's answer
  uint32_t flags;
  int32_t result;
  bool connected;
};

TEST(RequestPattern, ResultsFollowTheAnswer) {
  // The decoder accepts exactly 7 bytes and returns -1 for a 3-byte answer (an operation's
  // own verdict, passed on unchanged).
  const std::vector<RequestCase> cases = {
      {"expected length", {1, 2, 3, 4, 5, 6, 7}, TMfsClient::kReqDefault, 0, true},
      {"status", {5}, TMfsClient::kReqDefault, 5, true},
      {"status 0", {0}, TMfsClient::kReqDefault, 0, true},
      {"status 0 where success carries data", {0}, TMfsClient::kReqStatusZeroMalformed, 22, false},
      {"status 3 where success carries data", {3}, TMfsClient::kReqStatusZeroMalformed, 3, true},
      {"empty answer", {}, TMfsClient::kReqDefault, 22, false},
      {"unexpected length", {1, 2}, TMfsClient::kReqDefault, 22, false},
      {"operation's own verdict", {1, 2, 3}, TMfsClient::kReqDefault, -1, true},
  };
  for (const RequestCase& k : cases) {
    SCOPED_TRACE(k.name);
    FakeMasterSession s([&](const FakeMsg& m) { return FakeReply::Send(Answer(m, k.answer)); });
    ASSERT_TRUE(s.ok());
    uint32_t decoded = 0;
    int32_t r = s.client().Request(
        446, 5, [](WireWriter& w) { w.u32(5).u8(0); },
        [&](WireReader& a) -> int32_t {
          if (a.left() == 3) return -1;
          if (a.left() != 7) return TMfsClient::kAnswerRejected;
          decoded = a.u32();
          return 0;
        },
        k.flags);
    EXPECT_EQ(r, k.result);
    EXPECT_EQ(s.client().GetConnected(), k.connected);
    EXPECT_EQ(decoded, k.result == 0 && k.answer.size() == 7 ? 0x01020304u : 0u);
    ASSERT_EQ(s.requests().size(), 1u);
    EXPECT_NE(s.lastRequest().msgId(), 0u);
    EXPECT_EQ(s.lastRequest().frame(), Packet(446, s.lastRequest().msgId(), {0, 0, 0, 5, 0}));
  }
}

// An answer of another type than the request's answer is malformed, whatever it holds.
TEST(RequestPattern, AnAnswerOfAnotherTypeIsMalformed) {
  FakeMasterSession s(
      [](const FakeMsg& m) { return FakeReply::Send(Packet(m.type + 3, m.msgId(), {1, 2, 3, 4, 5, 6, 7})); });
  ASSERT_TRUE(s.ok());
  bool decoded = false;
  const int32_t r = s.client().Request(446, 0, nullptr, [&](WireReader&) {
    decoded = true;
    return int32_t(0);
  });
  EXPECT_EQ(r, 22);
  EXPECT_FALSE(decoded);
  EXPECT_FALSE(s.client().GetConnected());
}

TEST(RequestPattern, APayloadOfAnotherSizeThanAnnouncedIsNeverSent) {
  FakeMasterSession s([](const FakeMsg& m) { return FakeReply::Send(Answer(m, {0})); });
  ASSERT_TRUE(s.ok());
  auto ok = [](WireReader&) { return int32_t(0); };
  EXPECT_EQ(s.client().Request(446, 5, [](WireWriter& w) { w.u32(5); }, ok), -1);
  EXPECT_EQ(s.client().Request(446, 3, [](WireWriter& w) { w.u32(5); }, ok), -1);
  EXPECT_EQ(s.client().Request(446, 4, [](WireWriter& w) { w.u32(6); }, ok), 0);
  std::vector<FakeMsg> r = s.requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].payload(), (Bytes{0, 0, 0, 6}));
}

TEST(RequestPattern, TransportFailureGivesMinusOneAndTheCallersPacketKeepsTheAnswer) {
  FakeMasterSession s([](const FakeMsg& m) { return FakeReply::Send(Answer(m, Payload(100))); });
  ASSERT_TRUE(s.ok());
  TMfsPkt p;
  s.client().PacketInit(p);
  const uint8_t* kept = nullptr;
  EXPECT_EQ(s.client().Request(p, 446, 0, nullptr, [&](WireReader& a) {
    kept = a.pos();
    return int32_t(0);
  }), 0);
  ASSERT_EQ(kept, p.iBuff);
  EXPECT_EQ(Bytes(p.iBuff, p.iBuff + p.iLeng), Payload(100));
  s.client().PacketFree(p);
  s.master().dropConnection();
  EXPECT_EQ(s.client().Request(446, 0, nullptr, [](WireReader&) { return int32_t(0); }), -1);
  EXPECT_FALSE(s.client().GetConnected());
}

}  // namespace
}  // namespace mfs
