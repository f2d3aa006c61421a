// The exports when the master's answer is lost on the way (a proxy in front of a fake master
// drops an answer and closes the link, cuts one in half, or sends one twice): the result
// tells what the master did, a look-up is asked again instead of being taken for a missing
// name, a master that stays away shows the can't-connect box, an upload leaves no file
// under a temporary name, also when the answer to its creation was the one lost, and the
// waits for a master that is away call the host's progress and end at its abort. A master
// that is away is tried once per pause of the wait, by the transfer and by the keep-alive
// that removes a temporary file once it is back; a space figure of 0 is asked again.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fault_wait.h"
#include "base/wire.h"
#include "fake_chunkserver.h"
#include "fake_file_master.h"
#include "fake_master.h"
#include "fault_wait_tries.h"
#include "fake_namespace.h"
#include "file_data_rig.h"
#include "frame/pool.h"
#include "frame/session_chores.h"
#include "frame/state.h"
#include "frame/wfx_api.h"
#include "host_settings.h"
#include "master_proxy.h"
#include "plugin_host.h"
#include "robot.h"
#include "session/mfs_fuse_msgs.h"
#include "session/mfs_master_proto.h"

namespace dolmen {
namespace {

using mfs::test::BytesBuilder;
using mfs::test::CsBytes;
using mfs::test::FakeMaster;
using mfs::test::FakeMsg;
using mfs::test::FakeReply;
using mfs::test::MasterProxy;
using Loss = MasterProxy::Loss;

constexpr uint32_t kLength = 2 * 65536 + 100;
const wchar_t kCantConnect[] = L"Can''t connect with serwer!";

// A host whose user aborts at the first progress call; the calls are counted.
std::atomic<int> gProgressCalls{0};
int WINAPI AbortAtOnce(int, WCHAR*, WCHAR*, int) {
  ++gProgressCalls;
  return kProgressAbort;
}

// A host that lets the transfer go on. While gAwayFlag names the master's "away" flag, it
// counts the calls made once the master has refused a session, and at the second of them
// lets the master take sessions again: the master comes back only through the wait's calls.
std::atomic<int> gRefusedSessions{0};
std::atomic<std::atomic<bool>*> gAwayFlag{nullptr};
int WINAPI CountProgress(int, WCHAR*, WCHAR*, int) {
  std::atomic<bool>* away = gAwayFlag.load();
  if (away && *away && gRefusedSessions > 0 && ++gProgressCalls >= 2) *away = false;
  return 0;
}

int64_t MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

std::string LossName(Loss loss, int pass) {
  const char* names[] = {"drop", "cut", "dup", "late"};
  return std::string(names[int(loss)]) + " after " + std::to_string(pass);
}

class LostAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeClients();
    savedWait_ = mfs::FaultWaitPolicy();
    mfs::SetFaultWaitPolicy({50, 200, 3000});
    previousIni_ = ConnIniPath();
    ASSERT_TRUE(cs_.ok());
    files_.SetServers({cs_.host()});
    dir_ = ns_.AddDir(1, "d");
    // While away_ is set the master takes no session (it closes the link at registration).
    master_ = std::make_unique<FakeMaster>(
        [this, served = mfs::test::MasterHandler(mfs::test::FakeMasterConfig(),
                                                 [this](const FakeMsg& m) { return Serve(m); })](
            const FakeMsg& m) {
          if (away_ && m.type == mfs::CLTOMA_FUSE_REGISTER) {
            ++gRefusedSessions;
            ++awayTries_;
            return FakeReply::Close();
          }
          if (m.type == mfs::CLTOMA_FUSE_REGISTER && readDroppedAt_ != 0 &&
              GetTickCount64() - readDroppedAt_ < kAwayMs) {
            ++refusedSessions_;
            return FakeReply::Close();
          }
          return served(m);
        });
    ASSERT_TRUE(master_->ok());
    proxy_ = std::make_unique<MasterProxy>(0x7F000001u, master_->port());
    ASSERT_NE(0, proxy_->port());
    const std::wstring ini = scratch_.Write(
        L"moosefs.ini", "[g]\r\nhost=127.0.0.1\r\nport=" + std::to_string(proxy_->port()) + "\r\n");
    SetConnIniPath(std::u16string(ini.begin(), ini.end()));
  }
  void TearDown() override {
    FreeClients();
    SetUnicodeCallbacks(0, nullptr, nullptr, nullptr);
    SetConnIniPath(previousIni_);
    mfs::SetFaultWaitPolicy(savedWait_);
  }

  FakeReply Serve(const FakeMsg& m) {
    if (goesAwayAt_ != 0 && m.type == goesAwayAt_.load()) {
      goesAwayAt_ = 0;
      away_ = true;
      wentAway_ = true;
      return FakeReply::Close();
    }
    if (readDrops_ && m.type == mfs::CLTOMA_FUSE_READ_CHUNK) {
      readDroppedAt_ = GetTickCount64();
      readDrops_ = false;
      return FakeReply::Close();
    }
    if (createDrops_ && (m.type == mfs::CLTOMA_FUSE_CREATE || m.type == mfs::CLTOMA_FUSE_MKNOD)) {
      ns_.Handle(m);
      away_ = true;
      return FakeReply::Close();
    }
    switch (m.type) {
      case mfs::CLTOMA_FUSE_STATFS:
        ++spaceQueries_;
        if (noSpaceOnce_.exchange(false))
          return FakeReply::Send(mfs::test::Answer(m, BytesBuilder().u64(0).u64(0).u64(0).u64(0).u32(0)));
        return FakeReply::Send(mfs::test::Answer(
            m, BytesBuilder().u64(1ull << 40).u64(1ull << 39).u64(0).u64(0).u32(100)));
      case mfs::CLTOMA_FUSE_GETGOAL:
        return FakeReply::Send(mfs::test::Answer(m, BytesBuilder().u8(0).u8(1).u8(1).u32(1)));
      case mfs::CLTOMA_FUSE_OPEN:
      case mfs::CLTOMA_FUSE_SETATTR:
        return FakeReply::Send(mfs::test::Answer(m, ns_.Attrs(mfs::GetU32(m.payload().data()))));
      case mfs::CLTOMA_FUSE_READ_CHUNK:
      case mfs::CLTOMA_FUSE_WRITE_CHUNK:
      case mfs::CLTOMA_FUSE_WRITE_CHUNK_END:
      case mfs::CLTOMA_FUSE_GETATTR:
        return files_.Handler()(m);
      default:
        return ns_.Handle(m);
    }
  }

  // The session registered, so that the answers counted are those of the call (once the
  // pause after a try that found the master away is over).
  mfs::TMfsClient& Session() {
    mfs::TMfsClient* s = GetClient(u"g");
    EXPECT_NE(nullptr, s);
    const auto start = std::chrono::steady_clock::now();
    while (!s->ConnectDue() && MsSince(start) < 10000) mfs::SleepMs(5);
    EXPECT_EQ(0, s->Connect());
    return *s;
  }
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> out;
    for (const std::string& n : ns_.Names(dir_))
      if (n.rfind(".~dolmen-", 0) == 0) out.push_back(n);
    return out;
  }
  static int RenMov(const std::wstring& from, const std::wstring& to) {
    std::wstring f = from, t = to;
    return FsRenMovFileW(&f[0], &t[0], TRUE, FALSE, nullptr);
  }
  static BOOL Delete(const std::wstring& name) {
    std::wstring n = name;
    return FsDeleteFileW(&n[0]);
  }
  static int Get(const std::wstring& remote, const std::wstring& local) {
    std::wstring r = remote, l = local;
    return FsGetFileW(&r[0], &l[0], kFsCopyFlagOverwrite, nullptr);
  }
  static int Put(const std::wstring& local, const std::wstring& remote) {
    std::wstring l = local, r = remote;
    return FsPutFileW(&l[0], &r[0], kFsCopyFlagOverwrite);
  }

  // The connections of a copy between two masters: "g" reaches the source through the proxy,
  // "t" is a second fake master over the same namespace.
  std::unique_ptr<FakeMaster> CopyTarget() {
    auto target = std::make_unique<FakeMaster>(mfs::test::MasterHandler(
        mfs::test::FakeMasterConfig(), [this](const FakeMsg& m) { return Serve(m); }));
    const std::u16string port = target->portText();
    const std::wstring ini = scratch_.Write(
        L"moosefs2.ini", "[g]\r\nhost=127.0.0.1\r\nport=" + std::to_string(proxy_->port()) +
                             "\r\n[t]\r\nhost=127.0.0.1\r\nport=" + std::string(port.begin(), port.end()) +
                             "\r\n");
    FreeClients();
    SetConnIniPath(std::u16string(ini.begin(), ini.end()));
    return target;
  }

  mfs::TFaultWaitPolicy savedWait_;
  test::ScratchDir scratch_;
  std::u16string previousIni_;
  std::shared_ptr<mfs::test::CsStore> store_ = std::make_shared<mfs::test::CsStore>();
  mfs::test::FakeChunkServer cs_{store_};
  mfs::test::FakeFileMaster files_;
  mfs::test::FakeNamespace ns_;
  std::unique_ptr<FakeMaster> master_;
  std::unique_ptr<MasterProxy> proxy_;
  uint32_t dir_ = 0;
  std::atomic<bool> away_{false};
  std::atomic<bool> createDrops_{false};
  // The link drops before the answer to the next READ_CHUNK, and the master then refuses
  // sessions for longer than 8 tries of the test's wait take (their 7 pauses add up to
  // 1.15 s; each try's registration attempts to a master that closes them, up to 0.5 s
  // more under Wine).
  static constexpr uint64_t kAwayMs = 8000;
  std::atomic<bool> readDrops_{false};
  std::atomic<uint64_t> readDroppedAt_{0};
  std::atomic<int> refusedSessions_{0};
  std::atomic<int> awayTries_{0};         // registrations refused while away
  std::atomic<uint32_t> goesAwayAt_{0};   // a request at which the master goes away
  std::atomic<bool> wentAway_{false};
  std::atomic<int> spaceQueries_{0};
  std::atomic<bool> noSpaceOnce_{false};  // the next space query tells total space 0
};

// Each answer of a delete, a rename and a download lost in turn: the delete succeeded when
// the entry is gone, the rename when the target holds the source, and the download finds the
// file that is there. No box: nothing failed.
TEST_F(LostAnswers, DeleteRenameAndLookUpTellWhatTheMasterDid) {
  std::unique_ptr<testhost::Robot> robot = testhost::RobotIfDisplay();
  const CsBytes data = mfs::test::Pattern(kLength, 7);
  const uint32_t f = ns_.AddFile(dir_, "f", kLength);
  files_.SetLength(f, kLength);
  files_.SetChunk(f, 0, 0x7000);
  store_->Put(0x7000, 0, data);
  struct Case {
    const char* what;
    int answers;  // the call's answers from the master (the chunk's location the last)
    std::vector<Loss> losses;
  };
  const Case cases[] = {
      // look-up of the folder, unlink
      {"delete", 2, {Loss::kDrop, Loss::kCut, Loss::kDup}},
      // target check (folder, name), both folders, the source's inode, the rename
      {"rename", 6, {Loss::kDrop, Loss::kCut, Loss::kDup}},
      // folder, name, the open and the chunk's location in one round trip, the source's
      // last look once every byte is read
      {"download", 5, {Loss::kDrop, Loss::kCut, Loss::kDup}},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (Loss loss : c.losses) {
      for (int pass = 0; pass < c.answers; ++pass) {
        SCOPED_TRACE(std::string(c.what) + ", " + LossName(loss, pass));
        const std::string a = "a" + std::to_string(++n), b = "b" + std::to_string(n);
        const uint32_t entry = ns_.AddFile(dir_, a, 0);
        Session();
        const int lost = proxy_->lost();
        proxy_->LoseAnswer(loss, pass);
        const std::wstring at = L"\\g\\d\\" + std::wstring(a.begin(), a.end());
        if (std::string(c.what) == "delete") {
          EXPECT_EQ(kFsTrue, Delete(at));
          EXPECT_EQ(0u, ns_.Child(dir_, a));
        } else if (std::string(c.what) == "rename") {
          EXPECT_EQ(kFsFileOk, RenMov(at, L"\\g\\d\\" + std::wstring(b.begin(), b.end())));
          EXPECT_EQ(0u, ns_.Child(dir_, a));
          EXPECT_EQ(entry, ns_.Child(dir_, b));
        } else {
          const std::wstring local = scratch_.Path() + L"\\got";
          ASSERT_EQ(kFsFileOk, Get(L"\\g\\d\\f", local));
          EXPECT_TRUE(testhost::ReadFileBytes(local) == std::string(data.begin(), data.end()));
        }
        proxy_->LoseNoAnswer();
        EXPECT_EQ(lost + 1, proxy_->lost()) << "no answer was lost";
        if (robot) {
          EXPECT_TRUE(robot->Finish()) << robot->Report();
        }
      }
    }
  }
}

// A move between two spellings of one connection is a rename on the master: the entry keeps
// its inode (a copy and a delete would make a new one).
TEST_F(LostAnswers, AMoveBetweenCaseTwinsOfAConnectionIsARename) {
  const uint32_t entry = ns_.AddFile(dir_, "m", 0);
  EXPECT_EQ(kFsFileOk, RenMov(L"\\g\\d\\m", L"\\G\\d\\n"));
  EXPECT_EQ(0u, ns_.Child(dir_, "m"));
  EXPECT_EQ(entry, ns_.Child(dir_, "n"));
}

// A master that stays away past the bound (it takes no session): a delete and a rename show
// the can't-connect box (not "Can''t create path", not nothing) and a download is not told
// "not found".
TEST_F(LostAnswers, MasterThatStaysAwayShowsTheConnectBox) {
  TESTHOST_REQUIRE_DISPLAY();
  mfs::SetFaultWaitPolicy({50, 200, 1000});
  ns_.AddFile(dir_, "x", 0);
  // Each call finds its session connected and the link dropped under it.
  auto drop = [this] {
    away_ = false;
    Session();
    away_ = true;
    master_->dropConnection();
  };
  testhost::Robot robot;
  robot.Expect(testhost::RobotStep::Box(L"MooseFS - error", kCantConnect));
  robot.Expect(testhost::RobotStep::Box(L"MooseFS - error", kCantConnect));
  robot.Expect(testhost::RobotStep::Box(L"MooseFS - error", kCantConnect));
  drop();
  EXPECT_EQ(kFsFalse, Delete(L"\\g\\d\\x"));
  drop();
  EXPECT_EQ(kFsFileNotSupported, RenMov(L"\\g\\d\\x", L"\\g\\d\\y"));
  drop();
  EXPECT_EQ(kFsFileReadError, Get(L"\\g\\d\\x", scratch_.Path() + L"\\x"));
  EXPECT_TRUE(robot.Finish()) << robot.Report();
  EXPECT_NE(0u, ns_.Child(dir_, "x"));
}

// A session that had reached its master finds its link gone, and the master takes no session
// until the host has been called twice after a refused one (as one starting again): an
// upload begun then waits for it, calling the host's progress meanwhile, and ends whole
// instead of failing at once with the can't-connect box.
TEST_F(LostAnswers, UploadWaitsForAMasterThatTakesSessionsAgain) {
  std::unique_ptr<testhost::Robot> robot = testhost::RobotIfDisplay();
  const CsBytes data = mfs::test::Pattern(kLength, 11);
  const std::wstring local = scratch_.Write(L"up", std::string(data.begin(), data.end()));
  mfs::TMfsClient& session = Session();
  away_ = true;
  master_->dropConnection();
  mfs::TUnixAttrs attrs;
  ASSERT_NE(0, session.GetAttr(1, 1, attrs));  // the session has seen its link go
  SetUnicodeCallbacks(1, &CountProgress, nullptr, nullptr);
  gProgressCalls = 0;
  gRefusedSessions = 0;
  gAwayFlag = &away_;
  const int r = Put(local, L"\\g\\d\\w");
  gAwayFlag = nullptr;
  EXPECT_FALSE(away_) << "the wait did not call the host twice after a refused session";
  EXPECT_GT(gRefusedSessions.load(), 0) << "the upload never asked the master for a session";
  EXPECT_EQ(kFsFileOk, r);
  const uint32_t made = ns_.Child(dir_, "w");
  ASSERT_NE(0u, made);
  EXPECT_TRUE(store_->Get(files_.ChunkId(made, 0), 0, kLength) == data);
  if (robot) {
    EXPECT_TRUE(robot->Finish()) << robot->Report();
  }
}

// The link drops at the upload's first look-up (the folder) or before the answer to its
// create (which the master carried out), and the master takes no session after it: the wait
// for it calls the host's progress, and the abort answered there ends the call at once with 5
// and no box, long before the bound.
TEST_F(LostAnswers, AbortEndsTheWaitForALostLookUpOrCreate) {
  mfs::SetFaultWaitPolicy({50, 200, 20000});
  std::unique_ptr<testhost::Robot> robot = testhost::RobotIfDisplay();
  const CsBytes data = mfs::test::Pattern(kLength, 5);
  const std::wstring local = scratch_.Write(L"up", std::string(data.begin(), data.end()));
  SetUnicodeCallbacks(1, &AbortAtOnce, nullptr, nullptr);
  for (const bool atCreate : {false, true}) {
    SCOPED_TRACE(atCreate ? "create" : "folder");
    away_ = false;
    Session();
    if (atCreate) {
      createDrops_ = true;
    } else {
      away_ = true;
      proxy_->LoseAnswer(Loss::kDrop, 0);
    }
    gProgressCalls = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kFsFileUserAbort, Put(local, atCreate ? L"\\g\\d\\c" : L"\\g\\d\\f"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GT(gProgressCalls.load(), 0);
    proxy_->LoseNoAnswer();
    createDrops_ = false;
    if (robot) {
      EXPECT_TRUE(robot->Finish()) << robot->Report();
    }
  }
}

// Each answer up to the file's creation lost in turn (the folder, then the name's look-up, the
// space, the goal, the folder's trash time and the create in one round trip): every lost
// look-up is asked again, a create carried out is found under its name and the upload goes
// on with it, and no file stays under a temporary name.
TEST_F(LostAnswers, UploadLeavesNoTemporaryFile) {
  std::unique_ptr<testhost::Robot> robot = testhost::RobotIfDisplay();
  const CsBytes data = mfs::test::Pattern(kLength, 9);
  const std::wstring local = scratch_.Write(L"up", std::string(data.begin(), data.end()));
  int n = 0;
  for (Loss loss : {Loss::kDrop, Loss::kCut, Loss::kDup}) {
    for (int pass = 0; pass < 5; ++pass) {
      SCOPED_TRACE(LossName(loss, pass));
      const std::string name = "u" + std::to_string(++n);
      mfs::TMfsClient& session = Session();
      const int lost = proxy_->lost();
      proxy_->LoseAnswer(loss, pass);
      const int r = Put(local, L"\\g\\d\\" + std::wstring(name.begin(), name.end()));
      proxy_->LoseNoAnswer();
      EXPECT_EQ(lost + 1, proxy_->lost()) << "no answer was lost";
      EXPECT_EQ(0u, PendingChores(session));
      EXPECT_EQ(std::vector<std::string>{}, Temporaries()) << "result " << r;
      if (robot) {
        EXPECT_TRUE(robot->Finish()) << robot->Report();
      }
      EXPECT_EQ(kFsFileOk, r);
      const uint32_t made = ns_.Child(dir_, name);
      ASSERT_NE(0u, made);
      ASSERT_EQ(uint64_t(kLength), files_.Length(made));
      EXPECT_TRUE(store_->Get(files_.ChunkId(made, 0), 0, kLength) == data);
    }
  }
}

// The create carried out and its answer lost, and the master away longer than the upload
// waits: the call ends, and the file under the temporary name goes once the master answers
// again, at the session's next keep-alive.
TEST_F(LostAnswers, TemporaryFileGoesWhenTheMasterIsBack) {
  mfs::SetFaultWaitPolicy({50, 200, 300});
  const CsBytes data = mfs::test::Pattern(kLength, 3);
  const std::wstring local = scratch_.Write(L"up", std::string(data.begin(), data.end()));
  mfs::TMfsClient& session = Session();
  // The fake master carries out the create, drops the link before its answer and takes no
  // session after it until it is back.
  createDrops_ = true;
  std::unique_ptr<testhost::Robot> robot = testhost::RobotIfDisplay();
  if (robot) robot->Expect(testhost::RobotStep::Box(L"MooseFS - error", kCantConnect));
  EXPECT_EQ(kFsFileWriteError, Put(local, L"\\g\\d\\t"));
  if (robot) {
    EXPECT_TRUE(robot->Finish()) << robot->Report();
  }
  EXPECT_EQ(1u, Temporaries().size());
  EXPECT_EQ(1u, PendingChores(session));
  // The master still away: the keep-alive tries it again, at the pauses of a fault wait
  // however often it runs, and the file stays.
  awayTries_ = 0;
  const auto away = std::chrono::steady_clock::now();
  while (MsSince(away) < 1000) {
    KeepAliveTick();
    mfs::SleepMs(10);
  }
  const int64_t awayMs = MsSince(away);
  EXPECT_GE(awayTries_.load(), 2) << "the keep-alive did not try the master again";
  EXPECT_LE(awayTries_.load(), mfs::test::TriesWithin(mfs::FaultWaitPolicy(), awayMs)) << "in " << awayMs << " ms";
  EXPECT_EQ(1u, Temporaries().size());
  // Back, and no call of the user on the connection: the keep-alive connects it again and
  // removes the file.
  away_ = false;
  createDrops_ = false;
  const auto back = std::chrono::steady_clock::now();
  while (!Temporaries().empty() && MsSince(back) < 20000) {
    KeepAliveTick();
    mfs::SleepMs(10);
  }
  EXPECT_EQ(std::vector<std::string>{}, Temporaries());
  EXPECT_EQ(0u, PendingChores(session));
  EXPECT_TRUE(session.GetConnected());
  EXPECT_EQ(0u, ns_.Child(dir_, "t"));
}

// A copy between connections whose source connection (through the proxy) loses each of its
// answers in turn, dropped or cut: the source's look-ups, its open, its chunk's location, its
// last look and a move's delete are asked again once the master answers again. The move
// ends 0, whole, its source gone; no box.
TEST_F(LostAnswers, CopyBetweenConnectionsSettlesTheSourcesLostAnswers) {
  std::unique_ptr<testhost::Robot> robot = testhost::RobotIfDisplay();
  const std::unique_ptr<FakeMaster> target = CopyTarget();
  ASSERT_TRUE(target->ok());
  int n = 0;
  uint64_t chunk = 0x7100;
  // The source's answers of one move, counted on a move that loses none.
  auto move = [&](int& answers) {
    const CsBytes data = mfs::test::Pattern(kLength, uint32_t(n % 200));
    const std::string a = "s" + std::to_string(++n), b = "m" + std::to_string(n);
    const uint32_t f = ns_.AddFile(dir_, a, kLength);
    files_.SetLength(f, kLength);
    files_.SetChunk(f, 0, ++chunk);
    store_->Put(chunk, 0, data);
    Session();
    const int before = proxy_->answers();
    EXPECT_EQ(kFsFileOk, RenMov(L"\\g\\d\\" + std::wstring(a.begin(), a.end()),
                                L"\\t\\d\\" + std::wstring(b.begin(), b.end())));
    answers = proxy_->answers() - before;
    EXPECT_EQ(0u, ns_.Child(dir_, a)) << "the move kept its source";
    const uint32_t made = ns_.Child(dir_, b);
    ASSERT_NE(0u, made);
    EXPECT_TRUE(store_->Get(files_.ChunkId(made, 0), 0, kLength) == data) << "the copy is not whole";
  };
  int answers = 0;
  move(answers);
  ASSERT_GE(answers, 6);  // the look-ups, the open, the location, the last look, the delete
  for (Loss loss : {Loss::kDrop, Loss::kCut}) {
    for (int pass = 0; pass < answers; ++pass) {
      SCOPED_TRACE(LossName(loss, pass));
      const int lost = proxy_->lost();
      proxy_->LoseAnswer(loss, pass);
      int seen = 0;
      move(seen);
      proxy_->LoseNoAnswer();
      EXPECT_EQ(lost + 1, proxy_->lost()) << "no answer was lost";
    }
  }
  if (robot) {
    EXPECT_TRUE(robot->Finish()) << robot->Report();
  }
}

// The master goes away while an upload's data is under way (at its chunk's location) and is
// back 1.5 s later: the upload's streams and steps, each waiting, try it once per pause
// between them (not once each, nor once per address known), and the upload ends whole.
TEST_F(LostAnswers, AMasterAwayMidUploadIsTriedOncePerPause) {
  const mfs::TFaultWaitPolicy policy{50, 200, 10000};
  mfs::SetFaultWaitPolicy(policy);
  std::unique_ptr<testhost::Robot> robot = testhost::RobotIfDisplay();
  const CsBytes data = mfs::test::Pattern(kLength, 13);
  const std::wstring local = scratch_.Write(L"up", std::string(data.begin(), data.end()));
  Session();
  awayTries_ = 0;
  goesAwayAt_ = mfs::CLTOMA_FUSE_WRITE_CHUNK;
  std::atomic<bool> ended{false};
  int tries = 0;
  int64_t awayMs = 0;
  std::thread back([&] {
    while (!wentAway_ && !ended) mfs::SleepMs(5);
    const auto went = std::chrono::steady_clock::now();
    while (MsSince(went) < 1500 && !ended) mfs::SleepMs(5);
    tries = awayTries_;
    awayMs = MsSince(went);
    away_ = false;
  });
  const int r = Put(local, L"\\g\\d\\p");
  ended = true;
  back.join();
  ASSERT_TRUE(wentAway_.load()) << "the master never went";
  EXPECT_EQ(kFsFileOk, r);
  std::printf("master away %lld ms: %d tries\n", (long long)awayMs, tries);
  EXPECT_GE(tries, 2);
  EXPECT_LE(tries, mfs::test::TriesWithin(policy, awayMs)) << "in " << awayMs << " ms";
  const uint32_t made = ns_.Child(dir_, "p");
  ASSERT_NE(0u, made);
  EXPECT_TRUE(store_->Get(files_.ChunkId(made, 0), 0, kLength) == data);
  if (robot) {
    EXPECT_TRUE(robot->Finish()) << robot->Report();
  }
}

// Progress calls during a call, by tick.
std::mutex gTicksLock;
std::vector<uint64_t> gTicks;
int WINAPI RecordProgress(int, WCHAR*, WCHAR*, int) {
  std::lock_guard<std::mutex> g(gTicksLock);
  gTicks.push_back(GetTickCount64());
  return 0;
}

// The source's master is lost while a copy between connections reads (the link drops before
// the chunk's location) and refuses sessions for longer than 8 tries take: the copy's reads
// wait it out within the one bound, the host called at least once a second meanwhile, and
// the copy ends whole.
TEST_F(LostAnswers, CopysReadsWaitOutALostSourceMaster) {
  mfs::SetFaultWaitPolicy({50, 200, 20000});
  const std::unique_ptr<FakeMaster> target = CopyTarget();
  ASSERT_TRUE(target->ok());
  const CsBytes data = mfs::test::Pattern(kLength, 9);
  const uint32_t f = ns_.AddFile(dir_, "src", kLength);
  files_.SetLength(f, kLength);
  files_.SetChunk(f, 0, 0x7300);
  store_->Put(0x7300, 0, data);
  Session();
  {
    std::lock_guard<std::mutex> g(gTicksLock);
    gTicks.clear();
  }
  SetUnicodeCallbacks(1, &RecordProgress, nullptr, nullptr);
  readDrops_ = true;
  std::wstring from = L"\\g\\d\\src", to = L"\\t\\d\\copy";
  const int r = FsRenMovFileW(&from[0], &to[0], FALSE, FALSE, nullptr);
  const uint64_t end = GetTickCount64();
  EXPECT_FALSE(readDrops_) << "the source's location was never asked";
  EXPECT_GT(refusedSessions_.load(), 0) << "the source master was never found away";
  EXPECT_EQ(kFsFileOk, r);
  const uint32_t made = ns_.Child(dir_, "copy");
  ASSERT_NE(0u, made);
  EXPECT_TRUE(store_->Get(files_.ChunkId(made, 0), 0, kLength) == data) << "the copy is not whole";
  // From the fault on (the copy's set-up before it is no wait).
  std::lock_guard<std::mutex> g(gTicksLock);
  const uint64_t start = readDroppedAt_;
  uint64_t last = start, longest = 0;
  for (uint64_t t : gTicks) {
    if (t < start) continue;
    longest = std::max(longest, t - last);
    last = t;
  }
  longest = std::max(longest, end - last);
  std::string seen;
  for (uint64_t t : gTicks) seen += " " + std::to_string(int64_t(t - start));
  EXPECT_LE(longest, 1300u) << "the host was not called at least once a second: calls at" << seen
                            << ", the end at " << (end - start);
}

// A master that tells total space 0 (one whose chunk servers have not registered yet) is
// asked for the figure again, and the upload goes on once it tells one.
TEST_F(LostAnswers, SpaceFigureOfZeroIsAskedAgain) {
  std::unique_ptr<testhost::Robot> robot = testhost::RobotIfDisplay();
  const CsBytes data = mfs::test::Pattern(kLength, 17);
  const std::wstring local = scratch_.Write(L"up", std::string(data.begin(), data.end()));
  Session();
  noSpaceOnce_ = true;
  const int asked = spaceQueries_;
  EXPECT_EQ(kFsFileOk, Put(local, L"\\g\\d\\z"));
  EXPECT_EQ(asked + 2, spaceQueries_.load());
  const uint32_t made = ns_.Child(dir_, "z");
  ASSERT_NE(0u, made);
  EXPECT_TRUE(store_->Get(files_.ChunkId(made, 0), 0, kLength) == data);
  if (robot) {
    EXPECT_TRUE(robot->Finish()) << robot->Report();
  }
}

}  // namespace
}  // namespace dolmen
