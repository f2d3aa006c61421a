// The exports against a proxy that sends one of the master's answers twice: every call acts
// on the entry it names and no other (a repeated look-up answer taken for the next look-up
// would resolve a path one folder up); and a new folder whose answer was lost, cut, repeated
// or malformed is settled by looking.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/fault_wait.h"
#include "base/wire.h"
#include "fake_chunkserver.h"
#include "fake_file_master.h"
#include "fake_master.h"
#include "fake_namespace.h"
#include "file_data_rig.h"
#include "frame/pool.h"
#include "frame/state.h"
#include "frame/wfx_api.h"
#include "host_settings.h"
#include "master_proxy.h"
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

constexpr uint32_t kLength = 65536 + 300;

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class AnswersMatched : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeClients();
    savedWait_ = mfs::FaultWaitPolicy();
    mfs::SetFaultWaitPolicy({50, 200, 5000});
    previousIni_ = ConnIniPath();
    ASSERT_TRUE(cs_.ok());
    files_.SetServers({cs_.host()});
    master_ = std::make_unique<FakeMaster>(mfs::test::MasterHandler(
        mfs::test::FakeMasterConfig(), [this](const FakeMsg& m) { return Serve(m); }));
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
    switch (m.type) {
      case mfs::CLTOMA_FUSE_MKDIR:
        // Carried out, and answered with a node cut short.
        if (mkdirMalformed_.exchange(false)) {
          ns_.Handle(m);
          return FakeReply::Send(mfs::test::Answer(m, BytesBuilder().u32(1).u8(2)));
        }
        return ns_.Handle(m);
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
  void Session() {
    mfs::TMfsClient* s = GetClient(u"g");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0, s->Connect());
  }
  // A file of kLength bytes in one chunk holding data.
  uint32_t AddFile(uint32_t dir, const std::string& name, const CsBytes& data) {
    const uint32_t f = ns_.AddFile(dir, name, kLength);
    files_.SetLength(f, kLength);
    files_.SetChunk(f, 0, ++nextChunk_);
    store_->Put(nextChunk_, 0, data);
    return f;
  }
  bool Holds(uint32_t f, const CsBytes& data) const {
    return f != 0 && files_.Length(f) == kLength && files_.ChunkId(f, 0) != 0 &&
           store_->Get(files_.ChunkId(f, 0), 0, kLength) == data;
  }
  std::vector<std::string> Temporaries(uint32_t dir) const {
    std::vector<std::string> out;
    for (const std::string& n : ns_.Names(dir))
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
  static BOOL MkDir(const std::wstring& name) {
    std::wstring n = name;
    return FsMkDirW(&n[0]);
  }
  static int Put(const std::wstring& local, const std::wstring& remote) {
    std::wstring l = local, r = remote;
    return FsPutFileW(&l[0], &r[0], kFsCopyFlagOverwrite);
  }

  // Runs call once for each of its answers in turn lost as `loss` says (the answers before
  // it passing), until a run in which every answer passed. A repeated last answer waits on
  // the stream for the next run, which must meet it safely.
  void EachAnswer(Loss loss, const std::function<void(int pass)>& call) {
    for (int pass = 0; pass < 40; ++pass) {
      SCOPED_TRACE("answer " + std::to_string(pass));
      Session();
      const int lost = proxy_->lost();
      proxy_->LoseAnswer(loss, pass);
      call(pass);
      proxy_->LoseNoAnswer();
      if (proxy_->lost() == lost) return;
    }
    ADD_FAILURE() << "the call never ran out of answers";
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
  uint64_t nextChunk_ = 0x9000;
  std::atomic<bool> mkdirMalformed_{false};
};

// The measured fault: hd/a/w/X named, the look-up answer of `a` repeated and taken for `w`'s
// resolved the path to hd/a/X, which the call then deleted, overwrote or moved over. Each
// answer of a delete, an overwriting upload and a rename repeated in turn: the call succeeds
// on hd/a/w/X and hd/a/X stays as it was. No box: nothing failed.
TEST_F(AnswersMatched, ARepeatedAnswerNeverMovesACallToAnotherEntry) {
  std::unique_ptr<testhost::Robot> robot = testhost::RobotIfDisplay();
  const uint32_t hd = ns_.AddDir(1, "hd");
  const uint32_t a = ns_.AddDir(hd, "a");
  const uint32_t w = ns_.AddDir(a, "w");
  const CsBytes upper = mfs::test::Pattern(kLength, 1), named = mfs::test::Pattern(kLength, 2),
                sent = mfs::test::Pattern(kLength, 3);
  const std::wstring local = scratch_.Write(L"up", std::string(sent.begin(), sent.end()));
  int n = 0;
  auto finish = [&] {
    if (robot) {
      EXPECT_TRUE(robot->Finish()) << robot->Report();
    }
  };

  EachAnswer(Loss::kDup, [&](int) {
    const std::string x = "dK" + std::to_string(++n);
    const uint32_t kept = AddFile(a, x, upper);
    AddFile(w, x, named);
    EXPECT_EQ(kFsTrue, Delete(L"\\g\\hd\\a\\w\\" + W(x)));
    EXPECT_EQ(0u, ns_.Child(w, x));
    EXPECT_EQ(kept, ns_.Child(a, x));
    finish();
  });

  EachAnswer(Loss::kDup, [&](int) {
    const std::string x = "prK" + std::to_string(++n);
    const uint32_t kept = AddFile(a, x, upper);
    AddFile(w, x, named);
    EXPECT_EQ(kFsFileOk, Put(local, L"\\g\\hd\\a\\w\\" + W(x)));
    EXPECT_TRUE(Holds(ns_.Child(w, x), sent));
    EXPECT_EQ(kept, ns_.Child(a, x));
    EXPECT_TRUE(Holds(kept, upper));
    EXPECT_EQ(std::vector<std::string>{}, Temporaries(w));
    EXPECT_EQ(std::vector<std::string>{}, Temporaries(a));
    finish();
  });

  EachAnswer(Loss::kDup, [&](int) {
    const std::string s = "sK" + std::to_string(++n), t = "tK" + std::to_string(n);
    const uint32_t keptS = AddFile(a, s, upper);
    const uint32_t keptT = AddFile(a, t, upper);
    const uint32_t moved = AddFile(w, s, named);
    EXPECT_EQ(kFsFileOk, RenMov(L"\\g\\hd\\a\\w\\" + W(s), L"\\g\\hd\\a\\w\\" + W(t)));
    EXPECT_EQ(0u, ns_.Child(w, s));
    EXPECT_EQ(moved, ns_.Child(w, t));
    EXPECT_EQ(keptS, ns_.Child(a, s));
    EXPECT_EQ(keptT, ns_.Child(a, t));
    finish();
  });
}

// A new folder whose answer was lost, cut, repeated or malformed: the folder made is found
// and the call succeeds without a box; a request that never reached the master is made again.
TEST_F(AnswersMatched, ANewFolderWhoseAnswerWasLostIsSettledByLooking) {
  std::unique_ptr<testhost::Robot> robot = testhost::RobotIfDisplay();
  const uint32_t d = ns_.AddDir(1, "d");
  int n = 0;
  auto made = [&](const std::string& x) {
    const uint32_t f = ns_.Child(d, x);
    return f != 0 && ns_.Attrs(f)[0] == 'd';
  };
  for (Loss loss : {Loss::kDrop, Loss::kCut, Loss::kDup}) {
    SCOPED_TRACE(int(loss));
    EachAnswer(loss, [&](int) {
      const std::string x = "m" + std::to_string(++n);
      EXPECT_EQ(kFsTrue, MkDir(L"\\g\\d\\" + W(x)));
      EXPECT_TRUE(made(x));
      if (robot) {
        EXPECT_TRUE(robot->Finish()) << robot->Report();
      }
    });
  }
  {
    SCOPED_TRACE("malformed");
    Session();
    mkdirMalformed_ = true;
    EXPECT_EQ(kFsTrue, MkDir(L"\\g\\d\\bad"));
    EXPECT_FALSE(mkdirMalformed_);
    EXPECT_TRUE(made("bad"));
  }
  {
    SCOPED_TRACE("never arrived");
    Session();
    proxy_->CutAtNext(mfs::CLTOMA_FUSE_MKDIR);
    EXPECT_EQ(kFsTrue, MkDir(L"\\g\\d\\again"));
    EXPECT_EQ(1, proxy_->cuts());
    EXPECT_TRUE(made("again"));
  }
  if (robot) {
    EXPECT_TRUE(robot->Finish()) << robot->Report();
  }
}

}  // namespace
}  // namespace dolmen
