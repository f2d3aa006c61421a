// Requests whose answers are lost on the way, through a proxy in front of a fake master that
// drops an answer (closing the link), cuts one in half or sends one twice: a delete is settled
// by the name being gone, a look-up is asked again and never taken for a missing name, and a
// master that does not come back ends the wait at its bound or when the caller stops it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fault_wait.h"
#include "fake_master.h"
#include "fault_wait_tries.h"
#include "fake_namespace.h"
#include "master_proxy.h"
#include "platform/platform.h"
#include "platform/tcp.h"
#include "requests/mfs_settled.h"
#include "session/mfs_fuse_msgs.h"
#include "session/mfs_master_proto.h"

namespace mfs::test {
namespace {

using Loss = MasterProxy::Loss;

class Settled : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = FaultWaitPolicy();
    SetFaultWaitPolicy({50, 200, 5000});
    dir_ = ns_.AddDir(1, "d");
    // While away_ is set the master takes no session (it closes the link at registration):
    // a master that is gone, without the seconds a refused connect costs on some systems.
    master_ = std::make_unique<FakeMaster>(
        [this, served = MasterHandler(FakeMasterConfig(), ns_.handler())](const FakeMsg& m) {
          if (away_ && m.type == CLTOMA_FUSE_REGISTER) return FakeReply::Close();
          return served(m);
        });
    ASSERT_TRUE(master_->ok());
    proxy_ = std::make_unique<MasterProxy>(0x7F000001u, master_->port());
    ASSERT_NE(0, proxy_->port());
    client_ = std::make_unique<TMfsClient>(false, nullptr);
    client_->SetHostPort(u"127.0.0.1", std::u16string(u"") + Port(proxy_->port()));
    client_->SetTimeouts(TestTimeouts());
    ASSERT_EQ(0, client_->Connect());
  }
  void TearDown() override { SetFaultWaitPolicy(saved_); }
  static std::u16string Port(uint16_t p) {
    const std::string s = std::to_string(p);
    return std::u16string(s.begin(), s.end());
  }
  size_t Sent(uint32_t type) const { return master_->messagesOfType(type).size(); }

  TFaultWaitPolicy saved_;
  FakeNamespace ns_;
  uint32_t dir_ = 0;
  std::unique_ptr<FakeMaster> master_;
  std::unique_ptr<MasterProxy> proxy_;
  std::unique_ptr<TMfsClient> client_;
  std::atomic<bool> away_{false};
};

// The master carried out the delete; its answer was lost one way or another. The name being
// gone settles it (not asked again), and the look-up after it, which may meet the
// duplicate's remains, still finds what is there.
TEST_F(Settled, LostDeleteIsSettledByTheNameAndLookUpsAreAskedAgain) {
  for (Loss loss : {Loss::kDrop, Loss::kCut, Loss::kDup}) {
    SCOPED_TRACE(int(loss));
    ns_.AddFile(dir_, "gone");
    const uint32_t kept = ns_.AddFile(dir_, "kept");
    const size_t unlinks = Sent(CLTOMA_FUSE_UNLINK);
    const int lost = proxy_->lost();
    proxy_->LoseAnswer(loss, 0);
    TFaultWait wait;
    const int32_t r = AskSettled(
        *client_, wait, [&] { return client_->Unlink(dir_, "gone"); },
        [&](int32_t& out) {
          uint32_t inode = 0;
          TUnixAttrs attrs;
          out = client_->Lookup(dir_, "gone", inode, attrs);
          if (out != kPathNotResolved) return AnswerLost(*client_, out);
          out = 0;
          return true;
        });
    EXPECT_EQ(lost + 1, proxy_->lost());
    EXPECT_EQ(0, r);
    EXPECT_EQ(0u, ns_.Child(dir_, "gone"));
    EXPECT_EQ(unlinks + 1, Sent(CLTOMA_FUSE_UNLINK)) << "a delete carried out was asked again";

    uint32_t parent = 0, inode = 0;
    TUnixAttrs attrs;
    TFaultWait again;
    EXPECT_EQ(0, ResolveSettled(*client_, again, u"/d/kept", parent, inode, attrs, true));
    EXPECT_EQ(kept, inode);
    ASSERT_EQ(0, client_->Unlink(dir_, "kept"));
  }
}

// A look-up that lost its answer halfway along a path is asked again, whichever answer it
// was; a name that is really missing is told as such.
TEST_F(Settled, LostLookUpIsNeverTakenForAMissingName) {
  const uint32_t sub = ns_.AddDir(dir_, "e");
  const uint32_t file = ns_.AddFile(sub, "f");
  for (Loss loss : {Loss::kDrop, Loss::kCut, Loss::kDup}) {
    for (int pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE(std::to_string(int(loss)) + " after " + std::to_string(pass));
      const int lost = proxy_->lost();
      proxy_->LoseAnswer(loss, pass);
      uint32_t parent = 0, inode = 0;
      TUnixAttrs attrs;
      TFaultWait wait;
      EXPECT_EQ(0, ResolveSettled(*client_, wait, u"/d/e/f", parent, inode, attrs, true));
      EXPECT_EQ(file, inode);
      EXPECT_EQ(sub, parent);
      EXPECT_EQ(lost + 1, proxy_->lost());
    }
  }
  uint32_t parent = 0, inode = 0;
  TUnixAttrs attrs;
  // The last answer repeated still waits on the stream: the next request meets it first.
  TFaultWait after;
  EXPECT_EQ(0, ResolveSettled(*client_, after, u"/d/e/f", parent, inode, attrs, true));
  EXPECT_EQ(2u, after.tries());
  TFaultWait wait;
  EXPECT_EQ(kPathNotResolved, ResolveSettled(*client_, wait, u"/d/e/none", parent, inode, attrs, true));
  EXPECT_EQ(1u, wait.tries());
}

// A path is resolved one look-up per folder: a look-up's answer sent twice must not be taken
// for the next one's, which would resolve the path one folder up (d/a/k for d/a/w/k, which
// a delete would then remove). Each answer of the path repeated in turn: the stream out of
// step is dropped, and the path asked again resolves to the named entry.
TEST_F(Settled, ARepeatedAnswerIsNeverTakenForTheNextRequests) {
  const uint32_t a = ns_.AddDir(dir_, "a");
  const uint32_t w = ns_.AddDir(a, "w");
  ns_.AddFile(a, "k");
  const uint32_t named = ns_.AddFile(w, "k");
  for (int pass = 0; pass < 4; ++pass) {
    SCOPED_TRACE("answer " + std::to_string(pass) + " repeated");
    const int lost = proxy_->lost();
    proxy_->LoseAnswer(Loss::kDup, pass);
    uint32_t parent = 0, inode = 0;
    TUnixAttrs attrs;
    TFaultWait wait;
    EXPECT_EQ(0, ResolveSettled(*client_, wait, u"/d/a/w/k", parent, inode, attrs, true));
    EXPECT_EQ(named, inode);
    EXPECT_EQ(w, parent);
    EXPECT_EQ(lost + 1, proxy_->lost());
    // What follows on the session is answered rightly too.
    EXPECT_EQ(0, ResolveSettled(*client_, wait, u"/d/a/k", parent, inode, attrs, true));
    EXPECT_EQ(a, parent);
    EXPECT_NE(named, inode);
  }
}

// Two look-ups sent at once whose answers come in the wrong order (the first held back until
// the second has gone): neither takes the other's answer; both fail as lost answers.
TEST_F(Settled, AnswersOutOfOrderAreNeverTaken) {
  const uint32_t x = ns_.AddFile(dir_, "x");
  const uint32_t y = ns_.AddFile(dir_, "y");
  proxy_->LoseAnswer(Loss::kLate, 0);
  uint32_t ix = 0, iy = 0;
  TUnixAttrs ax, ay;
  int32_t rx = 0, ry = 0;
  client_->Pipelined({[&] { rx = client_->Lookup(dir_, "x", ix, ax); },
                      [&] { ry = client_->Lookup(dir_, "y", iy, ay); }});
  EXPECT_EQ(1, proxy_->lost());
  EXPECT_EQ(-1, rx);
  EXPECT_NE(y, ix);
  EXPECT_EQ(-1, ry);
  EXPECT_NE(x, iy);
  EXPECT_FALSE(client_->GetConnected());
  TFaultWait wait;
  EXPECT_EQ(0, AskSettled(*client_, wait, [&] { return client_->Lookup(dir_, "x", ix, ax); }));
  EXPECT_EQ(x, ix);
}

// The request never reached the master (cut on its way): the name still there says so, and
// the request is asked again.
TEST_F(Settled, RequestThatNeverArrivedIsAskedAgain) {
  ns_.AddFile(dir_, "x");
  proxy_->CutAtNext(CLTOMA_FUSE_UNLINK);
  TFaultWait wait;
  int looks = 0;
  const int32_t r = AskSettled(
      *client_, wait, [&] { return client_->Unlink(dir_, "x"); },
      [&](int32_t& out) {
        ++looks;
        uint32_t inode = 0;
        TUnixAttrs attrs;
        out = client_->Lookup(dir_, "x", inode, attrs);
        if (out != kPathNotResolved) return AnswerLost(*client_, out);
        out = 0;
        return true;
      });
  EXPECT_EQ(1, proxy_->cuts());
  EXPECT_EQ(0, r);
  EXPECT_EQ(1, looks);
  EXPECT_EQ(0u, ns_.Child(dir_, "x"));
  EXPECT_EQ(1u, Sent(CLTOMA_FUSE_UNLINK));
}

// A master that is gone for good: the wait ends at its bound with the answer still lost, or
// at once when the caller's check says stop; a session that never reached its master does not
// wait at all.
TEST_F(Settled, MasterGoneEndsAtTheBoundOrTheStop) {
  SetFaultWaitPolicy({50, 200, 1500});
  ns_.AddFile(dir_, "y");
  away_ = true;
  master_->dropConnection();
  uint32_t parent = 0, inode = 0;
  TUnixAttrs attrs;
  {
    TFaultWait wait;
    const uint32_t start = TickCount();
    EXPECT_EQ(-1, ResolveSettled(*client_, wait, u"/d/y", parent, inode, attrs, true));
    const uint32_t took = TickCount() - start;
    EXPECT_GE(took, 1400u);
    EXPECT_LT(took, 1500u + 2 * TestTimeouts().connect);
    EXPECT_GT(wait.tries(), 3u);
  }
  {
    int calls = 0;
    TFaultWait wait([&] { return ++calls > 2; });
    const uint32_t start = TickCount();
    EXPECT_EQ(-1, ResolveSettled(*client_, wait, u"/d/y", parent, inode, attrs, true));
    EXPECT_TRUE(wait.Stopped());
    EXPECT_LT(TickCount() - start, 1000u);
  }
  TMfsClient never(false, nullptr);
  never.SetHostPort(u"127.0.0.1", Port(master_->port() == 1 ? 2 : 1));
  never.SetTimeouts(TestTimeouts());
  TFaultWait wait;
  EXPECT_EQ(-1, ResolveSettled(never, wait, u"/d/y", parent, inode, attrs, true));
  EXPECT_EQ(1u, wait.tries());
}


// A session whose master is gone (every connect refused at once, as on a host whose master
// was killed) while port is 0 and at a fake master on 127.0.0.1:port otherwise; every
// connect is counted.
class DialCounter : public TMfsClient {
 public:
  DialCounter() : TMfsClient(false, nullptr) {
    NetStartup();
    SetTimeouts(TestTimeouts());
    SetHostPort(u"127.0.0.1", u"9421");
  }
  ~DialCounter() override {
    Close();
    NetCleanup();
  }
  std::atomic<uint16_t> port{0};
  std::atomic<int> dials{0};

 protected:
  int32_t ConnectMaster(TSocket s, uint32_t ip, uint16_t, uint32_t timeoutMs) override {
    ++dials;
    const uint16_t p = port;
    return p == 0 ? -1 : TcpConnect(s, ip, p, timeoutMs);
  }
};

class MasterGone : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = FaultWaitPolicy();
    ASSERT_TRUE(master_.ok());
    client_.port = master_.port();
    ASSERT_EQ(0, client_.Connect());
    // The master goes: the next requests find the link down.
    client_.port = 0;
    client_.SetConnected(false);
    client_.dials = 0;
  }
  void TearDown() override { SetFaultWaitPolicy(saved_); }

  TFaultWaitPolicy saved_;
  FakeMaster master_{MasterHandler(FakeMasterConfig(), nullptr)};
  DialCounter client_;
};

// Several waits at once on one session whose master is gone (the streams of a transfer, each
// with its own wait): the master is tried once per pause of the wait, not once per wait and
// address each time; every wait ends at its bound.
TEST_F(MasterGone, IsTriedOncePerPauseHoweverManyWait) {
  const TFaultWaitPolicy policy{20, 160, 1500};
  SetFaultWaitPolicy(policy);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> waits;
  std::vector<int32_t> results(4, 0);
  for (int32_t& r : results)
    waits.emplace_back([&] {
      TFaultWait wait;
      r = ConnectSettled(client_, wait);
    });
  for (std::thread& t : waits) t.join();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start).count();
  for (int32_t r : results) EXPECT_EQ(MFS_ERROR_CANTCONNECT, r);
  std::printf("master gone %lld ms, 4 waits: %d connects\n", (long long)took, client_.dials.load());
  EXPECT_GE(took, 1400);
  EXPECT_LE(client_.dials.load(), TriesWithin(policy, int64_t(took))) << "in " << took << " ms";
  EXPECT_GE(client_.dials.load(), 5);
}

// A wait for a master that is away for many pauses goes on trying until it is back (within
// the bound), however many tries that takes.
TEST_F(MasterGone, ConnectWaitsUntilTheMasterIsBack) {
  SetFaultWaitPolicy({10, 40, 20000});
  constexpr int kTriesAway = 12;
  std::thread back([this] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (client_.dials < kTriesAway && std::chrono::steady_clock::now() < until) SleepMs(5);
    client_.port = master_.port();
  });
  TFaultWait wait;
  const int32_t r = ConnectSettled(client_, wait);
  back.join();
  EXPECT_EQ(0, r);
  EXPECT_TRUE(client_.GetConnected());
  EXPECT_GT(client_.dials.load(), kTriesAway);
  EXPECT_GT(wait.tries(), uint32_t(kTriesAway));
}

// Once no wait is left (a copy gave up), a call of the user's dials at once, even right
// after a failed try: the master may be back, and a box saying it cannot be reached must
// come from a try.
TEST_F(MasterGone, ACallThatNoWaitHoldsDialsAtOnce) {
  SetFaultWaitPolicy({4000, 4000, 60000});
  EXPECT_EQ(MFS_ERROR_CANTCONNECT, client_.Connect());
  EXPECT_EQ(1, client_.dials.load());
  client_.port = master_.port();
  EXPECT_EQ(0, client_.Connect()) << "a call right after a failed try did not dial";
  EXPECT_TRUE(client_.GetConnected());
  // While a wait is alive, the same call waits for that wait's next pause instead.
  client_.port = 0;
  client_.SetConnected(false);
  client_.dials = 0;
  TFaultWait wait;
  EXPECT_EQ(MFS_ERROR_CANTCONNECT, client_.Connect());
  EXPECT_EQ(MFS_ERROR_CANTCONNECT, client_.Connect());
  EXPECT_EQ(1, client_.dials.load());
}

}  // namespace
}  // namespace mfs::test
