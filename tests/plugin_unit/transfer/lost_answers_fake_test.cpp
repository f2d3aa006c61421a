// The exports when the master's answer is lost on the way (a proxy in front of a fake master
// drops an answer and closes the link, cuts one in half, or sends one twice): the result
// tells what the master did, a look-up is asked again instead of being taken for a missing
// name, a master that stays away shows the can't-connect box, an upload leaves no file
// under a temporary name, also when the answer to its creation was the one lost, and the
// waits for a master that is away call the host's progress and end at its abort.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fault_wait.h"
#include "base/wire.h"
#include "fake_chunkserver.h"
#include "fake_file_master.h"
#include "fake_master.h"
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

// A host that lets the transfer go on; it counts the calls made before gAwayUntil (a tick).
std::atomic<uint64_t> gAwayUntil{0};
int WINAPI CountProgress(int, WCHAR*, WCHAR*, int) {
  if (GetTickCount64() < gAwayUntil) ++gProgressCalls;
  return 0;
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
          if (away_ && m.type == mfs::CLTOMA_FUSE_REGISTER) return FakeReply::Close();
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
    if (createDrops_ && (m.type == mfs::CLTOMA_FUSE_CREATE || m.type == mfs::CLTOMA_FUSE_MKNOD)) {
      ns_.Handle(m);
      away_ = true;
      return FakeReply::Close();
    }
    switch (m.type) {
      case mfs::CLTOMA_FUSE_STATFS:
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

  // The session registered, so that the answers counted are those of the call.
  mfs::TMfsClient& Session() {
    mfs::TMfsClient* s = GetClient(u"g");
    EXPECT_NE(nullptr, s);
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
};

// Each answer of a delete, a rename and a download lost in turn: the delete succeeded when
// the entry is gone, the rename when the target holds the source, and the download finds the
// file that is there. No box: nothing failed.
TEST_F(LostAnswers, DeleteRenameAndLookUpTellWhatTheMasterDid) {
  std::unique_ptr<testhost::Robot> robot;
  if (testhost::HaveDisplay()) robot = std::make_unique<testhost::Robot>();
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
      // folder, name (then the open and the chunk's location in one round trip)
      {"download", 2, {Loss::kDrop, Loss::kCut}},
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
// for a second (as one starting again): an upload begun then waits for it, calling the host's
// progress meanwhile, and ends whole instead of failing at once with the can't-connect box.
TEST_F(LostAnswers, UploadWaitsForAMasterThatTakesSessionsAgain) {
  std::unique_ptr<testhost::Robot> robot;
  if (testhost::HaveDisplay()) robot = std::make_unique<testhost::Robot>();
  const CsBytes data = mfs::test::Pattern(kLength, 11);
  const std::wstring local = scratch_.Write(L"up", std::string(data.begin(), data.end()));
  mfs::TMfsClient& session = Session();
  away_ = true;
  master_->dropConnection();
  mfs::TUnixAttrs attrs;
  ASSERT_NE(0, session.GetAttr(1, 1, attrs));  // the session has seen its link go
  SetUnicodeCallbacks(1, &CountProgress, nullptr, nullptr);
  gProgressCalls = 0;
  gAwayUntil = GetTickCount64() + 900;  // nothing is sent before the master is back
  std::thread back([this] {
    Sleep(1000);
    away_ = false;
  });
  const int r = Put(local, L"\\g\\d\\w");
  back.join();
  EXPECT_EQ(kFsFileOk, r);
  EXPECT_GE(gProgressCalls.load(), 2) << "the wait did not call the host";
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
  std::unique_ptr<testhost::Robot> robot;
  if (testhost::HaveDisplay()) robot = std::make_unique<testhost::Robot>();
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
  std::unique_ptr<testhost::Robot> robot;
  if (testhost::HaveDisplay()) robot = std::make_unique<testhost::Robot>();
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
  std::unique_ptr<testhost::Robot> robot;
  if (testhost::HaveDisplay()) {
    robot = std::make_unique<testhost::Robot>();
    robot->Expect(testhost::RobotStep::Box(L"MooseFS - error", kCantConnect));
  }
  EXPECT_EQ(kFsFileWriteError, Put(local, L"\\g\\d\\t"));
  if (robot) {
    EXPECT_TRUE(robot->Finish()) << robot->Report();
  }
  EXPECT_EQ(1u, Temporaries().size());
  EXPECT_EQ(1u, PendingChores(session));
  KeepAliveTick();  // the master still away: nothing to do yet
  EXPECT_EQ(1u, Temporaries().size());
  away_ = false;
  createDrops_ = false;
  ASSERT_EQ(0, session.Connect());
  KeepAliveTick();
  EXPECT_EQ(std::vector<std::string>{}, Temporaries());
  EXPECT_EQ(0u, PendingChores(session));
  EXPECT_EQ(0u, ns_.Child(dir_, "t"));
}

}  // namespace
}  // namespace dolmen
