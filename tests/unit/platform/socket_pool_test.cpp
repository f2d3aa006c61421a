// The pool of kept connections: a connection given back is taken again by the next user of
// that server (the one used last first), never by another server's; one unused longer than
// the idle time, or longer than a user accepts, is not handed out and is closed by whoever
// looks next; one taken before CloseAll is closed when it comes back; and the pool keeps at
// most kMaxPerServer connections per server.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "platform/socket_pool.h"
#include "platform/tcp.h"

namespace mfs {
namespace {

uint32_t g_now = 5000;
uint32_t Now() { return g_now; }

class SocketPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, NetStartup());
    SetTickSource(&Now);
    listener_ = TcpListen(0x7F000001u, 0, 64, &port_);
    ASSERT_NE(INVALID_SOCK, listener_);
  }
  void TearDown() override {
    SetTickSource(nullptr);
    for (TSocket& s : accepted_) TcpClose(s, 0);
    TcpClose(listener_, 0);
  }
  // A connection to the listener, stamped as one the pool made now.
  TKeptSocket Connected(TSocketPool& pool) {
    TKeptSocket k;
    k.sock = TcpSocket();
    EXPECT_EQ(0, TcpConnect(k.sock, 0x7F000001u, port_, 5000));
    accepted_.push_back(TcpAccept(listener_, 5000));
    k.server = host_rec{0x7F000001u, port_};
    k.lastUse = Now();
    pool.Stamp(k);
    return k;
  }
  // True once the far end sees the connection closed.
  bool ClosedAtFarEnd(size_t i) {
    char c;
    return TcpRead(accepted_[i], &c, 1, 5000) == 0;
  }

  TSocket listener_ = INVALID_SOCK;
  uint16_t port_ = 0;
  std::vector<TSocket> accepted_;
};

TEST_F(SocketPoolTest, GivenBackIsTakenAgainForTheSameServerOnly) {
  TSocketPool pool(1500);
  TKeptSocket a = Connected(pool), b = Connected(pool);
  const TSocket sa = a.sock, sb = b.sock;
  pool.Give(a);
  g_now += 10;
  b.lastUse = Now();
  pool.Give(b);
  EXPECT_EQ(INVALID_SOCK, a.sock);
  EXPECT_EQ(2u, pool.Kept());
  TKeptSocket got;
  EXPECT_FALSE(pool.Take(host_rec{0x7F000001u, uint16_t(port_ + 1)}, 1500, got));
  ASSERT_TRUE(pool.Take(host_rec{0x7F000001u, port_}, 1500, got));
  EXPECT_EQ(sb, got.sock);  // the one used last
  TKeptSocket next;
  ASSERT_TRUE(pool.Take(host_rec{0x7F000001u, port_}, 1500, next));
  EXPECT_EQ(sa, next.sock);
  EXPECT_FALSE(pool.Take(host_rec{0x7F000001u, port_}, 1500, next));
  TcpClose(got.sock, 0);
}

TEST_F(SocketPoolTest, IdleConnectionsAreNotHandedOutAndAreClosed) {
  TSocketPool pool(1500);
  TKeptSocket a = Connected(pool);
  pool.Give(a);
  g_now += 1000;
  TKeptSocket got;
  EXPECT_FALSE(pool.Take(host_rec{0x7F000001u, port_}, 999, got));  // older than this user takes
  EXPECT_EQ(1u, pool.Kept());
  g_now += 500;
  pool.DropIdle();
  EXPECT_EQ(1u, pool.Kept());  // not longer than the idle time
  g_now += 1;
  pool.DropIdle();
  EXPECT_EQ(0u, pool.Kept());
  EXPECT_TRUE(ClosedAtFarEnd(0));

  TKeptSocket late = Connected(pool);
  g_now += 1501;  // its last exchange is too long ago to be kept
  pool.Give(late);
  EXPECT_EQ(0u, pool.Kept());
  EXPECT_TRUE(ClosedAtFarEnd(1));
}

TEST_F(SocketPoolTest, CloseAllClosesKeptOnesAndThoseInUseWhenTheyComeBack) {
  TSocketPool pool(1500);
  TKeptSocket kept = Connected(pool), inUse = Connected(pool);
  pool.Give(kept);
  pool.CloseAll();
  EXPECT_EQ(0u, pool.Kept());
  EXPECT_TRUE(ClosedAtFarEnd(0));
  pool.Give(inUse);
  EXPECT_EQ(0u, pool.Kept());
  EXPECT_TRUE(ClosedAtFarEnd(1));
  TKeptSocket after = Connected(pool);  // made after CloseAll: kept
  pool.Give(after);
  EXPECT_EQ(1u, pool.Kept());
}

TEST_F(SocketPoolTest, AtMostSoManyPerServer) {
  TSocketPool pool(1500);
  for (size_t i = 0; i <= TSocketPool::kMaxPerServer; ++i) {
    TKeptSocket k = Connected(pool);
    pool.Give(k);
  }
  EXPECT_EQ(TSocketPool::kMaxPerServer, pool.Kept());
  EXPECT_TRUE(ClosedAtFarEnd(TSocketPool::kMaxPerServer));
}

}  // namespace
}  // namespace mfs
