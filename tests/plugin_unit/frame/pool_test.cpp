// The session pool (one session per connection name, 1024 at most, kept until unload), the
// connection test, and the keep-alive pass: a NOP for every connected session idle for
// more than 2000 ms, never waiting for a session that is busy in an exchange.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_master.h"
#include "frame/pool.h"
#include "frame/state.h"
#include "host_settings.h"
#include "platform/platform.h"

namespace dolmen {
namespace {

using mfs::test::FakeMaster;
using mfs::test::FakeMasterConfig;
using mfs::test::FakeMsg;
using mfs::test::MasterHandler;
using test::ScratchDir;

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeClients();
    FPreviousIni = ConnIniPath();
  }
  void TearDown() override {
    FreeClients();
    SetConnIniPath(FPreviousIni);
  }
  // moosefs.ini in the scratch folder with the given content.
  void UseIni(const std::string& content) {
    std::wstring ini = FDir.Write(L"moosefs.ini", content);
    SetConnIniPath(std::u16string(ini.begin(), ini.end()));
  }

  // The pool's session "fake", aimed at the fake master through moosefs.ini and registered
  // with it; nullptr (the test failed) when that did not work.
  mfs::TMfsClient* RegisteredSession(const FakeMaster& master) {
    UseIni("[fake]\r\nhost=127.0.0.1\r\nport=" + Narrow(master.portText()) + "\r\n");
    mfs::TMfsClient* s = GetClient(u"fake");
    if (s == nullptr) {
      ADD_FAILURE() << "no session from the pool";
      return nullptr;
    }
    s->SetTimeouts(mfs::test::TestTimeouts());
    const int32_t r = s->Connect();
    if (r != 0) {
      ADD_FAILURE() << "registration failed: " << r;
      return nullptr;
    }
    return s;
  }

  ScratchDir FDir;
  std::u16string FPreviousIni;
};

// Section names are found whatever their case, so names that differ only in case are one
// connection: one session, loaded from the first section of that name.
TEST_F(PoolTest, OneSessionPerNameWhateverItsCase) {
  UseIni("[Srv]\r\nhost=alpha.example\r\nport=9500\r\n[srv]\r\nhost=beta.example\r\n");
  mfs::TMfsClient* upper = GetClient(u"Srv");
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(GetClient(u"srv"), upper);
  EXPECT_EQ(GetClient(u"SRV"), upper);
  EXPECT_EQ(Narrow(upper->Host()), "alpha.example");
  EXPECT_EQ(Narrow(upper->Port()), "9500");
  EXPECT_EQ(upper->ConnName(), u"Srv");
  EXPECT_NE(GetClient(u"Srv2"), upper);
  EXPECT_EQ(ClientCount(), 2u);
}

TEST_F(PoolTest, NameWithoutSectionOrFileGetsDefaultSettingsAndIsFoundAgain) {
  SetConnIniPath(FDir.Path16() + u"\\missing.ini");
  mfs::TMfsClient* a = GetClient(u"nowhere");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ConnName(), u"nowhere");
  EXPECT_EQ(GetClient(u"nowhere"), a);
  EXPECT_EQ(ClientCount(), 1u);

  UseIni("[other]\r\nhost=h\r\n");
  mfs::TMfsClient* b = GetClient(u"nosection");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Narrow(b->Host()), "mfsmaster");
  EXPECT_EQ(Narrow(b->Port()), "9421");
}

TEST_F(PoolTest, FullPoolRefusesTheNextNameAndKeepsTheOthers) {
  SetConnIniPath(FDir.Path16() + u"\\missing.ini");
  std::vector<mfs::TMfsClient*> made;
  for (uint32_t i = 0; i < kPoolSize; ++i) {
    const std::string n = "c" + std::to_string(i);  // no two alike but for case
    mfs::TMfsClient* c = GetClient(std::u16string(n.begin(), n.end()));
    ASSERT_NE(c, nullptr) << i;
    made.push_back(c);
  }
  EXPECT_EQ(ClientCount(), kPoolSize);
  EXPECT_EQ(GetClient(u"one too many"), nullptr);
  EXPECT_EQ(ClientCount(), kPoolSize);
  EXPECT_EQ(GetClient(u"c0"), made.front());
  EXPECT_EQ(GetClient(made.back()->ConnName()), made.back());
  FreeClients();
  EXPECT_EQ(ClientCount(), 0u);
  EXPECT_NE(GetClient(u"one too many"), nullptr);
}

TEST_F(PoolTest, ConnectionExistsTable) {
  UseIni("[full]\r\nhost=m1\r\n[blank]\r\nhost=\r\n[spaces]\r\nhost=  \r\n[porty]\r\nport=1\r\n");
  struct Case {
    const char16_t* name;
    bool exists;
  } cases[] = {
      {u"full", true}, {u"FULL", true}, {u"blank", false}, {u"porty", false},
      {u"absent", false}, {u"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ConnectionExists(c.name), c.exists) << Narrow(c.name);
  SetConnIniPath(FDir.Path16() + u"\\missing.ini");
  EXPECT_FALSE(ConnectionExists(u"full"));
  SetConnIniPath(u"");
  EXPECT_FALSE(ConnectionExists(u"full"));
}

// A replaceable clock for the idle rule.
std::atomic<uint32_t> gNow{0};
uint32_t FakeNow() { return gNow; }

class TickGuard {
 public:
  explicit TickGuard(uint32_t start) {
    gNow = start;
    mfs::SetTickSource(FakeNow);
  }
  ~TickGuard() { mfs::SetTickSource(nullptr); }
};

// Holds a session's write lock on another thread, as a long exchange does.
class BusySession {
 public:
  explicit BusySession(mfs::TMfsClient& c) {
    FThread = std::thread([this, &c] {
      mfs::TLockGuard hold(c.ScWrLock());
      std::unique_lock<std::mutex> lk(FLock);
      FHeld = true;
      FChanged.notify_all();
      FChanged.wait(lk, [this] { return FRelease; });
    });
    std::unique_lock<std::mutex> lk(FLock);
    FChanged.wait(lk, [this] { return FHeld; });
  }
  ~BusySession() {
    {
      std::lock_guard<std::mutex> lk(FLock);
      FRelease = true;
    }
    FChanged.notify_all();
    FThread.join();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FHeld = false;
  bool FRelease = false;
  std::thread FThread;
};

size_t NopsFrom(const FakeMaster& m) { return m.messagesOfType(0).size(); }

TEST_F(PoolTest, KeepAliveSendsNopOnlyAfterMoreThan2000msIdle) {
  FakeMaster master(MasterHandler(FakeMasterConfig(), nullptr));
  ASSERT_TRUE(master.ok());
  mfs::TMfsClient* s = RegisteredSession(master);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->GetConnected());

  TickGuard clock(100000);
  s->SetSockTimeWr(100000);
  gNow = 102000;
  EXPECT_EQ(KeepAliveTick(), 0);
  EXPECT_EQ(NopsFrom(master), 0u);
  gNow = 102001;
  EXPECT_EQ(KeepAliveTick(), 1);
  ASSERT_TRUE(master.waitForMessages(master.messages().size(), 2000));
  for (int i = 0; i < 200 && NopsFrom(master) == 0; ++i) mfs::SleepMs(5);
  EXPECT_EQ(NopsFrom(master), 1u);
  // The NOP restarted the idle time.
  EXPECT_EQ(KeepAliveTick(), 0);
  gNow = 102001 + 2001;
  EXPECT_EQ(KeepAliveTick(), 1);

  // A session that is not connected never gets one.
  s->SetConnected(false);
  gNow += 10000;
  EXPECT_EQ(KeepAliveTick(), 0);
}

TEST_F(PoolTest, KeepAliveSkipsBusySessionWithoutWaiting) {
  // One fake master per session: each serves one connection.
  FakeMaster master(MasterHandler(FakeMasterConfig(), nullptr));
  FakeMaster master2(MasterHandler(FakeMasterConfig(), nullptr));
  ASSERT_TRUE(master.ok() && master2.ok());
  UseIni("[fake]\r\nhost=127.0.0.1\r\nport=" + Narrow(master.portText()) + "\r\n" +
         "[idle]\r\nhost=127.0.0.1\r\nport=" + Narrow(master2.portText()) + "\r\n");
  mfs::TMfsClient* busy = GetClient(u"fake");
  mfs::TMfsClient* idle = GetClient(u"idle");
  ASSERT_TRUE(busy && idle);
  for (mfs::TMfsClient* s : {busy, idle}) {
    s->SetTimeouts(mfs::test::TestTimeouts());
    ASSERT_EQ(s->Connect(), 0);
  }
  TickGuard clock(500000);
  busy->SetSockTimeWr(490000);
  idle->SetSockTimeWr(490000);
  {
    BusySession hold(*busy);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KeepAliveTick(), 1);  // the idle one only
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // The pool lock is free again while sessions are being called.
    std::thread other([] { EXPECT_NE(GetClient(u"another"), nullptr); });
    other.join();
  }
  EXPECT_EQ(KeepAliveTick(), 1);  // the formerly busy one, now free and still idle
}

TEST_F(PoolTest, KeepAliveDoesNothingOnceStopping) {
  FakeMaster master(MasterHandler(FakeMasterConfig(), nullptr));
  ASSERT_TRUE(master.ok());
  mfs::TMfsClient* s = RegisteredSession(master);
  ASSERT_NE(s, nullptr);
  TickGuard clock(700000);
  s->SetSockTimeWr(600000);
  KeepAliveStop();
  EXPECT_EQ(KeepAliveTick(), 0);
  KeepAliveRestart();
  EXPECT_EQ(KeepAliveTick(), 1);
}

// Freeing the pool closes each session with its master.
TEST_F(PoolTest, FreeClientsClosesTheSessions) {
  FakeMaster master(MasterHandler(FakeMasterConfig(), nullptr));
  ASSERT_TRUE(master.ok());
  mfs::TMfsClient* s = RegisteredSession(master);
  ASSERT_NE(s, nullptr);
  size_t before = master.messages().size();
  FreeClients();
  EXPECT_EQ(ClientCount(), 0u);
  ASSERT_TRUE(master.waitForMessages(before + 1, 2000));
  bool closeSeen = false;
  for (const FakeMsg& m : master.messages())
    if (m.type == 400 && m.subCode() == 6) closeSeen = true;
  EXPECT_TRUE(closeSeen);
}

// Masters that take the close message but neither answer nor close make each session's close
// drain for its full time, here longer than the budget itself; at unload all the farewells
// together stay within one budget, and every master still gets its close message.
TEST_F(PoolTest, FarewellsShareOneBudget) {
  std::atomic<bool> released{false};  // lets the silent masters go at the end
  std::vector<std::unique_ptr<FakeMaster>> masters;
  std::string ini;
  for (int i = 0; i < 4; ++i) {
    masters.push_back(std::make_unique<FakeMaster>());
    FakeMaster* m = masters.back().get();
    ASSERT_TRUE(m->ok());
    m->setHandler([&released](const FakeMsg& msg) {
      if (msg.type == 400 && msg.subCode() == 6) {
        for (int n = 0; n < 1000 && !released; ++n) mfs::SleepMs(10);
        return mfs::test::FakeReply::None();
      }
      return MasterHandler(FakeMasterConfig(), nullptr)(msg);
    });
    ini += "[m" + std::to_string(i) + "]\r\nhost=127.0.0.1\r\nport=" + Narrow(m->portText()) + "\r\n";
  }
  UseIni(ini);
  for (int i = 0; i < 4; ++i) {
    mfs::TMfsClient* s = GetClient(u"m" + std::u16string(1, char16_t(u'0' + i)));
    ASSERT_NE(s, nullptr);
    mfs::TMfsTimeouts t = mfs::test::TestTimeouts();
    t.drain = 3 * kFarewellBudgetMs;  // alone, each close could drain past the budget
    s->SetTimeouts(t);
    ASSERT_EQ(s->Connect(), 0) << i;
  }
  const auto t0 = std::chrono::steady_clock::now();
  FreeClients();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(took, kFarewellBudgetMs + 800) << "four silent masters held the unload";
  // The last farewells leave just before FreeClients returns: give the masters' threads time
  // to take them in (a slow machine may not have yet).
  for (auto& m : masters) {
    bool closeSeen = false;
    for (int wait = 0; wait < 100 && !closeSeen; ++wait) {
      for (const FakeMsg& msg : m->messages())
        if (msg.type == 400 && msg.subCode() == 6) closeSeen = true;
      if (!closeSeen) mfs::SleepMs(50);
    }
    EXPECT_TRUE(closeSeen);
  }
  released = true;
}

// Unload closes every session with its master; at process exit nothing is sent (other
// threads are gone, and the loader lock is held).
TEST_F(PoolTest, UnitStopSaysFarewellOnUnloadButNotAtProcessExit) {
  for (bool processExit : {false, true}) {
    SCOPED_TRACE(processExit ? "process exit" : "unload");
    FakeMaster master(MasterHandler(FakeMasterConfig(), nullptr));
    ASSERT_TRUE(master.ok());
    UnitStart();
    mfs::TMfsClient* s = RegisteredSession(master);
    ASSERT_NE(s, nullptr);
    const size_t before = master.messages().size();
    UnitStop(processExit);
    EXPECT_EQ(ClientCount(), 0u);
    auto closes = [&] {
      size_t n = 0;
      for (const FakeMsg& m : master.messages())
        if (m.type == 400 && m.subCode() == 6) ++n;
      return n;
    };
    if (!processExit) {
      EXPECT_TRUE(master.waitForMessages(before + 1, 2000));
      EXPECT_EQ(closes(), 1u);
    } else {
      mfs::SleepMs(200);
      EXPECT_EQ(master.messages().size(), before);
      UnitStop(false);  // what the process exit leaves to the system: the timer
    }
  }
}

}  // namespace
}  // namespace dolmen
