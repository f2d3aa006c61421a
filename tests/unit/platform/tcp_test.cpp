// TCP routines against local listeners on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/tcp.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace mfs {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A listener on a free loopback port; the script runs on its own thread with the one
// connection it accepts.
class Peer {
 public:
  explicit Peer(std::function<void(TSocket&)> script) {
    listener_ = TcpListen(kLoopback, 0, 4, &port_);
    EXPECT_NE(listener_, INVALID_SOCK);
    thread_ = std::thread([this, script] {
      TSocket s = TcpAccept(listener_, 5000);
      if (s == INVALID_SOCK) return;
      script(s);
      TcpClose(s, 0);
    });
  }
  ~Peer() {
    if (thread_.joinable()) thread_.join();
    TcpClose(listener_, 0);
  }
  uint16_t port() const { return port_; }
  void Join() { thread_.join(); }

 private:
  TSocket listener_ = INVALID_SOCK;
  uint16_t port_ = 0;
  std::thread thread_;
};

class Tcp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NetStartup(), 0); }
  void TearDown() override { NetCleanup(); }

  TSocket Connected(uint16_t port) {
    TSocket s = TcpSocket();
    EXPECT_NE(s, INVALID_SOCK);
    EXPECT_EQ(TcpConnect(s, kLoopback, port, 2000), 0);
    return s;
  }
};

// A peer that resets or closes waits for this first, so the connect itself cannot meet
// the reset.
bool AwaitGo(TSocket s) {
  char go = 0;
  return TcpRead(s, &go, 1, 5000) == 1;
}
void SendGo(TSocket s) { EXPECT_EQ(TcpWrite(s, "g", 1, 1000), 1); }

#ifndef _WIN32
bool IsBlocking(TSocket s) { return (fcntl(int(s), F_GETFL) & O_NONBLOCK) == 0; }
#endif

TEST_F(Tcp, ResolveGivesHostOrderAndClearsTheRest) {
  THostList list;
  std::memset(list, 0xAB, sizeof list);
  ASSERT_EQ(TcpResolve("127.0.0.1", "9421", list, 0), 1);
  EXPECT_EQ(list[0].addr, 0x7F000001u);
  EXPECT_EQ(list[0].port, 9421);
  for (int i = 1; i < kHostListMax; ++i) ASSERT_TRUE(list[i].addr == 0 && list[i].port == 0) << i;

  // No host: the loopback address, or the wildcard when asking for a passive address.
  ASSERT_EQ(TcpResolve("*", "9421", list, 0), 1);
  EXPECT_EQ(list[0].addr, 0x7F000001u);
  ASSERT_EQ(TcpResolve("*", "9421", list, 1), 1);
  EXPECT_EQ(list[0].addr, 0u);
  EXPECT_EQ(list[0].port, 9421);

  // Entries of another family are skipped and not counted (asking for any family still
  // yields IPv4 entries, none of which has family 0).
  EXPECT_EQ(TcpResolveList("127.0.0.1", "9421", list, 0, 1, 0), 0);
  // A failing resolver gives -1 (an unknown service is refused without any traffic).
  EXPECT_EQ(TcpResolve("127.0.0.1", "no-such-service-here", list, 0), -1);

  TSockAddr raw[kHostListMax];
  ASSERT_EQ(TcpGetAddrInfo(raw, "127.0.0.1", "9421", 2, 1, 0), 1);
  TSockAddr built;
  TcpSockAddrSet(built, 0x7F000001, 9421);
  EXPECT_EQ(std::memcmp(raw[0].bytes, built.bytes, sizeof built.bytes), 0);
}

TEST_F(Tcp, WholeBuffersBothWays) {
  const size_t kSize = 3 * 1024 * 1024 + 17;  // more than one send or recv moves
  Peer echo([kSize](TSocket& s) {
    std::vector<char> buf(kSize);
    if (TcpRead(s, buf.data(), uint32_t(kSize), 5000) == int(kSize)) TcpWrite(s, buf.data(), uint32_t(kSize), 5000);
  });
  TSocket s = Connected(echo.port());
#ifndef _WIN32
  EXPECT_TRUE(IsBlocking(s));
#endif
  EXPECT_EQ(TcpNoDelay(s), 0);
  TcpRecvBufSize(s, 65568);
  TcpSendBufSize(s, 65568);
  EXPECT_EQ(TcpGetError(s), 0);
  std::vector<char> out(kSize), in(kSize);
  for (size_t i = 0; i < kSize; ++i) out[i] = char(i * 7 + i / 251);
  EXPECT_EQ(TcpWrite(s, out.data(), uint32_t(kSize), 5000), int(kSize));
  EXPECT_EQ(TcpRead(s, in.data(), uint32_t(kSize), 5000), int(kSize));
  EXPECT_TRUE(in == out);
  TcpClose(s, 1000);
  EXPECT_EQ(s, INVALID_SOCK);
}

// A gathered send: the spans arrive as one stream in their order, empty ones included, also
// when they are more than the socket takes in one call; a bad list is refused.
TEST_F(Tcp, GatheredSendKeepsTheSpansInOrder) {
  std::vector<char> out(3 * 1024 * 1024 + 17);
  for (size_t i = 0; i < out.size(); ++i) out[i] = char(i * 7 + i / 251);
  std::vector<TIoSpan> spans;
  for (size_t at = 0, i = 0; at < out.size(); ++i) {
    const size_t size = std::min(out.size() - at, i % 5 == 0 ? 0 : i % 3 == 0 ? 32 : 65536 - i);
    spans.push_back({out.data() + at, uint32_t(size)});
    at += size;
  }
  ASSERT_LE(spans.size(), size_t(kTcpMaxSpans));
  const size_t kSize = out.size();
  Peer echo([kSize](TSocket& s) {
    std::vector<char> buf(kSize);
    if (TcpRead(s, buf.data(), uint32_t(kSize), 5000) == int(kSize)) TcpWrite(s, buf.data(), uint32_t(kSize), 5000);
  });
  TSocket s = Connected(echo.port());
  TcpSendBufSize(s, 65568);
  std::vector<TIoSpan> tooMany(kTcpMaxSpans + 1, TIoSpan{out.data(), 1});
  EXPECT_EQ(TcpWriteGather(s, tooMany.data(), uint32_t(tooMany.size()), 1000), -1);
  const TIoSpan missing[] = {{out.data(), 4}, {nullptr, 4}};
  EXPECT_EQ(TcpWriteGather(s, missing, 2, 1000), -1);
  EXPECT_EQ(TcpWriteGather(s, spans.data(), uint32_t(spans.size()), 5000), int(kSize));
  std::vector<char> in(kSize);
  EXPECT_EQ(TcpRead(s, in.data(), uint32_t(kSize), 5000), int(kSize));
  EXPECT_TRUE(in == out);
  TcpClose(s, 1000);
}

TEST_F(Tcp, RefusedPortFailsFastAndLeavesTheSocketBlocking) {
  uint16_t port = 0;
  TSocket probe = TcpListen(kLoopback, 0, 1, &port);
  ASSERT_NE(probe, INVALID_SOCK);
  TcpClose(probe, 0);  // nobody listens there now

  TSocket s = TcpSocket();
  const auto t0 = Clock::now();
  EXPECT_EQ(TcpConnect(s, kLoopback, port, 20000), -1);
  EXPECT_LT(MsSince(t0), 10000) << "a refusal must not wait for the time-out";
#ifndef _WIN32
  EXPECT_TRUE(IsBlocking(s));
#endif
  TcpClose(s, 0);
  EXPECT_EQ(TcpConnect(INVALID_SOCK, kLoopback, port, 100), -1);
}

TEST_F(Tcp, ConnectThatNeverCompletesTimesOut) {
  // A listener that never accepts and has a full queue drops further connection attempts,
  // so they stay pending.
  uint16_t port = 0;
  TSocket listener = TcpListen(kLoopback, 0, 0, &port);
  ASSERT_NE(listener, INVALID_SOCK);
  std::vector<TSocket> socks;
  bool timedOut = false;
  for (int i = 0; i < 16 && !timedOut; ++i) {
    TSocket s = TcpSocket();
    socks.push_back(s);
    if (TcpConnect(s, kLoopback, port, 200) != 0) {
      timedOut = true;
#ifndef _WIN32
      EXPECT_TRUE(IsBlocking(s));
#endif
      // A connection that was not made must not be usable.
      char c = 0;
      EXPECT_NE(TcpRead(s, &c, 1, 100), 1);
    }
  }
  EXPECT_TRUE(timedOut) << "every attempt connected; the queue never filled";
  for (auto& s : socks) TcpClose(s, 0);
  TcpClose(listener, 0);
}

// A connect left pending by a full queue asks its caller every step, and ends when told.
TEST_F(Tcp, APendingConnectAsksEveryStepAndEndsWhenToldTo) {
  uint16_t port = 0;
  TSocket listener = TcpListen(kLoopback, 0, 0, &port);
  ASSERT_NE(listener, INVALID_SOCK);
  std::vector<TSocket> socks;
  for (int i = 0; i < 16; ++i) {
    socks.push_back(TcpSocket());
    if (TcpConnect(socks.back(), kLoopback, port, 200) != 0) break;
  }
  int asked = 0;
  TSocket s = TcpSocket();
  // Ten seconds of time-out; given up at the third question, 50 ms steps.
  EXPECT_EQ(TcpConnect(s, kLoopback, port, 10000, [&] { return ++asked == 3; }, 50), -1);
  EXPECT_EQ(asked, 3);
  asked = 0;
  TcpClose(s, 0);
  s = TcpSocket();
  // Never given up, it still ends with its time-out.
  EXPECT_EQ(TcpConnect(s, kLoopback, port, 300, [&] { return ++asked < 0; }, 50), -1);
  EXPECT_GE(asked, 3);
  TcpClose(s, 0);
  for (auto& k : socks) TcpClose(k, 0);
  TcpClose(listener, 0);
}

TEST_F(Tcp, ReadOutcomes) {
  // Each peer sends five bytes of an expected twelve, then closes, stays silent, or resets.
  // A reset is a failure either way: Linux reports it as an error, Wine may as the end.
  enum class Then { Close, StaySilent, Reset };
  const struct {
    Then then;
    int result, orResult;
  } cases[] = {{Then::Close, 0, 0}, {Then::StaySilent, -1, -1}, {Then::Reset, -1, 0}};
  for (const auto& c : cases) {
    std::atomic<bool> done{false};
    Peer peer([&](TSocket& s) {
      if (!AwaitGo(s)) return;
      TcpWrite(s, "hello", 5, 1000);
      if (c.then == Then::Reset) {
        TcpAbort(s);
      } else if (c.then == Then::StaySilent) {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    TSocket s = Connected(peer.port());
    SendGo(s);
    char buf[12];
    const auto t0 = Clock::now();
    // Only the silent peer is waited out; a peer that closes or resets may be slow to get
    // there on a loaded machine, and its outcome must not turn into a time-out.
    const int r = TcpRead(s, buf, sizeof buf, c.then == Then::StaySilent ? 300 : 30000);
    EXPECT_TRUE(r == c.result || r == c.orResult) << int(c.then) << " gave " << r;
    if (c.then == Then::StaySilent) {
      EXPECT_GE(MsSince(t0), 250) << "waited for the time-out";
    }
    done = true;
    TcpClose(s, 0);
  }
}

TEST_F(Tcp, ListenerThatNeverAnswersHitsTheReadTimeOut) {
  uint16_t port = 0;
  TSocket listener = TcpListen(kLoopback, 0, 4, &port);
  ASSERT_NE(listener, INVALID_SOCK);
  TSocket s = Connected(port);  // completed by the system; nobody ever accepts it
  char header[12];
  const auto t0 = Clock::now();
  EXPECT_EQ(TcpRead(s, header, sizeof header, 200), -1);
  EXPECT_GE(MsSince(t0), 150);
  TcpClose(s, 0);
  TcpClose(listener, 0);
}

// The time-out bounds the whole read or write, not each piece of it: a peer that trickles a
// byte at a time (or takes our bytes a few at a time) cannot stretch it.
TEST_F(Tcp, TimeOutBoundsTheWholeTransferAgainstATrickle) {
  std::atomic<bool> stop{false};
  {
    Peer peer([&](TSocket& s) {
      if (!AwaitGo(s)) return;
      for (int i = 0; i < 40 && !stop; ++i) {
        if (TcpWrite(s, "t", 1, 1000) != 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    TSocket s = Connected(peer.port());
    SendGo(s);
    char buf[20];
    const auto t0 = Clock::now();
    EXPECT_EQ(TcpRead(s, buf, sizeof buf, 300), -1);
    const auto took = MsSince(t0);
    stop = true;
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 1500) << "20 bytes at one per 100 ms took the whole trickle";
    TcpClose(s, 0);
  }
  stop = false;
  {
    Peer peer([&](TSocket& s) {
      std::vector<char> sip(65536);
      while (!stop && TcpRead(s, sip.data(), uint32_t(sip.size()), 1000) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    TSocket s = Connected(peer.port());
    std::vector<char> data(32u << 20, 'w');
    const auto t0 = Clock::now();
    EXPECT_EQ(TcpWrite(s, data.data(), uint32_t(data.size()), 300), -1);
    const auto took = MsSince(t0);
    stop = true;
    EXPECT_LT(took, 3000) << "a reader taking 3 MB/s held a 32 MiB write";
    TcpClose(s, 0);
  }
}

TEST_F(Tcp, ZeroLengthTransfersCallNothing) {
  char c = 0;
  EXPECT_EQ(TcpRead(INVALID_SOCK, &c, 0, 100), 0);
  EXPECT_EQ(TcpWrite(INVALID_SOCK, &c, 0, 100), 0);
}

TEST_F(Tcp, WriteToAResetPeerFailsWithoutKillingTheProcess) {
  Peer peer([](TSocket& s) {
    if (AwaitGo(s)) TcpAbort(s);
  });
  TSocket s = Connected(peer.port());
  SendGo(s);
  peer.Join();
  std::vector<char> data(65536, 'x');
  int r = 0;
  for (int i = 0; i < 200 && r >= 0; ++i) {
    r = TcpWrite(s, data.data(), uint32_t(data.size()), 1000);
    if (r >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(r, -1);
  TcpClose(s, 0);
}

TEST_F(Tcp, CloseVariants) {
  TSocket none = INVALID_SOCK;
  TcpClose(none, 1000);
  EXPECT_EQ(none, INVALID_SOCK);

  // Drain 0: shut down and closed at once, the peer sees the end.
  std::atomic<int> peerRead{99};
  {
    Peer peer([&](TSocket& s) {
      char c;
      peerRead = TcpRead(s, &c, 1, 5000);
    });
    TSocket s = Connected(peer.port());
    TcpClose(s, 0);
    EXPECT_EQ(s, INVALID_SOCK);
  }
  EXPECT_EQ(peerRead.load(), 0);
}

TEST_F(Tcp, DrainEndsWhenThePeerCloses) {
  // The peer answers our shutdown with a tail of data and closes: the drain takes the tail
  // and returns at the close, long before its time-out.
  Peer peer([](TSocket& s) {
    char c;
    if (TcpRead(s, &c, 1, 5000) == 0) {
      std::vector<char> tail(10000, 't');
      TcpWrite(s, tail.data(), uint32_t(tail.size()), 1000);
    }
  });
  TSocket s = Connected(peer.port());
  const auto t0 = Clock::now();
  TcpClose(s, 20000);
  EXPECT_LT(MsSince(t0), 10000);
  EXPECT_EQ(s, INVALID_SOCK);
}

TEST_F(Tcp, DrainIsBoundedInTotalAgainstAPeerThatNeverStops) {
  std::atomic<bool> stop{false};
  Peer peer([&](TSocket& s) {
    std::vector<char> chunk(512, 'f');
    // Small pieces with short pauses: never a 10 ms gap, never an end.
    while (!stop && TcpWrite(s, chunk.data(), uint32_t(chunk.size()), 1000) > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  TSocket s = Connected(peer.port());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto t0 = Clock::now();
  TcpClose(s, 300);
  const auto took = MsSince(t0);
  stop = true;
  EXPECT_EQ(s, INVALID_SOCK);
  EXPECT_LT(took, 3000) << "the drain must stop after its time-out even while data keeps coming";
}

}  // namespace
}  // namespace mfs
