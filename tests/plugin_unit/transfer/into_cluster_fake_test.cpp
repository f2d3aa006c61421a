// Uploads and copies between connections through the exports, against a fake master and a
// fake chunk server: whatever step fails, no file of the copy is left under the user's name
// (nor under a temporary one), the entry that was there stays, nothing stays open, and a
// move keeps its source; the local times are taken before the data is read; two transfers
// on one session keep each other's files open.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/wire.h"
#include "fake_chunkserver.h"
#include "fake_file_master.h"
#include "fake_master.h"
#include "fake_namespace.h"
#include "file_data_rig.h"
#include "frame/pool.h"
#include "frame/language.h"
#include "frame/state.h"
#include "frame/texts.h"
#include "frame/wfx_api.h"
#include "host_settings.h"
#include "plugin_host.h"
#include "robot.h"
#include "unix_tools.h"
#include "session/mfs_fuse_msgs.h"
#include "session/mfs_master_proto.h"

namespace dolmen {
namespace {

using mfs::test::Bytes;
using mfs::test::BytesBuilder;
using mfs::test::CsBytes;
using mfs::test::FakeChunkServer;
using mfs::test::FakeFileMaster;
using mfs::test::FakeMaster;
using mfs::test::FakeMsg;
using mfs::test::FakeNamespace;
using mfs::test::FakeReply;

constexpr uint64_t kSourceChunk = 0x9000;
constexpr uint32_t kLength = 3 * 65536 + 100;

// The host's progress callback, handed on to what a test puts there.
std::function<int(int)> gOnProgress;
int WINAPI Progress(int, WCHAR*, WCHAR*, int percent) { return gOnProgress ? gOnProgress(percent) : 0; }

class IntoClusterFake : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeClients();
    previousIni_ = ConnIniPath();
    SetUnicodeCallbacks(1, &Progress, nullptr, nullptr);
    gOnProgress = nullptr;
    ASSERT_TRUE(cs_.ok());
    files_.SetServers({cs_.host()});
    dir_ = ns_.AddDir(1, "d");
    // Two connections to one cluster (a fake master serves one connection at a time): a copy
    // between them streams the data. Transfers into the cluster go through g.
    source_ = std::make_unique<FakeMaster>(mfs::test::MasterHandler(
        mfs::test::FakeMasterConfig(), [this](const FakeMsg& m) { return Serve(m, false); }));
    mfs::test::FakeMasterConfig old;
    old.version = 0x01061C;  // 1.6.28
    const FakeMaster::Handler current = mfs::test::MasterHandler(
        mfs::test::FakeMasterConfig(), [this](const FakeMsg& m) { return Serve(m, true); });
    const FakeMaster::Handler older =
        mfs::test::MasterHandler(old, [this](const FakeMsg& m) { return Serve(m, true); });
    master_ = std::make_unique<FakeMaster>(
        [this, current, older](const FakeMsg& m) { return oldMaster_ ? older(m) : current(m); });
    ASSERT_TRUE(source_->ok() && master_->ok());
    auto at = [](const FakeMaster& m) {
      const std::u16string port = m.portText();
      return "host=127.0.0.1\r\nport=" + std::string(port.begin(), port.end()) + "\r\n";
    };
    const std::wstring ini =
        scratch_.Write(L"moosefs.ini", "[f]\r\n" + at(*source_) + "[g]\r\n" + at(*master_));
    SetConnIniPath(std::u16string(ini.begin(), ini.end()));
  }
  void TearDown() override {
    gOnProgress = nullptr;
    FreeClients();
    SetConnIniPath(previousIni_);
    SetUnicodeCallbacks(0, nullptr, nullptr, nullptr);
  }

  // The requests of both connections; the faults are the target's.
  FakeReply Serve(const FakeMsg& m, bool target) {
    if (target) {
      std::lock_guard<std::mutex> g(lock_);
      if (dropAnswer_.erase(m.type) != 0) {
        ns_.Handle(m);
        return FakeReply::Close();
      }
      if (cutBefore_.erase(m.type) != 0) {
        cutSeen_ = true;
        return FakeReply::Close();
      }
      auto fail = failNext_.find(m.type);
      if (fail != failNext_.end()) {
        const uint8_t status = fail->second;
        failNext_.erase(fail);
        return FakeReply::Send(mfs::test::StatusAnswer(m, status));
      }
    }
    const Bytes p = m.payload();
    switch (m.type) {
      case mfs::CLTOMA_FUSE_STATFS:
        return FakeReply::Send(mfs::test::Answer(
            m, BytesBuilder().u64(1ull << 40).u64(avail_).u64(0).u64(0).u32(100)));
      case mfs::CLTOMA_FUSE_GETGOAL:
        return FakeReply::Send(mfs::test::Answer(m, BytesBuilder().u8(0).u8(1).u8(1).u32(1)));
      case mfs::CLTOMA_FUSE_OPEN:
        return FakeReply::Send(mfs::test::Answer(m, ns_.Attrs(mfs::GetU32(p.data()))));
      case mfs::CLTOMA_FUSE_SETATTR:
        return FakeReply::Send(mfs::test::Answer(m, ns_.Attrs(mfs::GetU32(p.data()))));
      case mfs::CLTOMA_FUSE_READ_CHUNK:
      case mfs::CLTOMA_FUSE_WRITE_CHUNK:
      case mfs::CLTOMA_FUSE_WRITE_CHUNK_END:
      case mfs::CLTOMA_FUSE_GETATTR:
        return files_.Handler()(m);
      default:
        return ns_.Handle(m);
    }
  }
  void FailNext(uint32_t type, uint8_t status) {
    std::lock_guard<std::mutex> g(lock_);
    failNext_[type] = status;
  }

  // A file of the cluster with the data of seed, in the test folder.
  uint32_t RemoteFile(const std::string& name, uint8_t seed, uint64_t chunkId) {
    const uint32_t inode = ns_.AddFile(dir_, name, kLength);
    files_.SetLength(inode, kLength);
    files_.SetChunk(inode, 0, chunkId);
    store_->Put(chunkId, 0, mfs::test::Pattern(kLength, seed));
    return inode;
  }
  std::wstring LocalFile(const std::wstring& name, uint8_t seed) {
    const CsBytes data = mfs::test::Pattern(kLength, seed);
    return scratch_.Write(name, std::string(data.begin(), data.end()));
  }
  static std::string Bytes8(const CsBytes& b) { return std::string(b.begin(), b.end()); }
  // Wine's Unix name of a local file; empty when there is none.
  static std::string UnixPath(const std::wstring& path) {
    using ToUnix = char*(CDECL*)(const WCHAR*);
    auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    char* name = toUnix ? toUnix(path.c_str()) : nullptr;
    if (name == nullptr) return {};
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
  }

  int Put(const std::wstring& local, const std::wstring& remote, int flags) {
    std::wstring l = local, r = remote;
    return FsPutFileW(&l[0], &r[0], flags);
  }
  int RenMov(const std::wstring& from, const std::wstring& to, bool move, bool overwrite) {
    std::wstring f = from, t = to;
    return FsRenMovFileW(&f[0], &t[0], move, overwrite, nullptr);
  }
  int Get(const std::wstring& remote, const std::wstring& local, int flags = kFsCopyFlagOverwrite) {
    std::wstring r = remote, l = local;
    return FsGetFileW(&r[0], &l[0], flags, nullptr);
  }

  // The name a request to make a file (MKNOD, CREATE) asks for.
  static std::string MadeName(const FakeMsg& m) {
    const Bytes p = m.payload();
    return std::string(p.begin() + 5, p.begin() + 5 + p[4]);
  }
  // The inodes of the files made by MKNOD or CREATE, by name, from the messages the master
  // received (0 for a refused one).
  std::map<std::string, uint32_t> Made() const {
    std::map<std::string, uint32_t> made;
    for (uint32_t type : {mfs::CLTOMA_FUSE_MKNOD, mfs::CLTOMA_FUSE_CREATE})
      for (const FakeMsg& m : master_->messagesOfType(type)) made[MadeName(m)] = ns_.Made(MadeName(m));
    return made;
  }
  // The file opened last: by OPEN, or made and opened by CREATE.
  uint32_t LastOpened() const {
    uint32_t inode = 0;
    for (const FakeMsg& m : master_->messages()) {
      if (m.type == mfs::CLTOMA_FUSE_OPEN) inode = mfs::GetU32(m.payload().data());
      if (m.type == mfs::CLTOMA_FUSE_CREATE) inode = ns_.Made(MadeName(m));
    }
    return inode;
  }
  // The target's master as one that makes and opens a file in two requests (no CREATE); the
  // sessions register again to learn it.
  void OldMaster(bool old) {
    if (old == oldMaster_) return;
    oldMaster_ = old;
    FreeClients();
  }
  // True when, for every file made, its trash time was set to 0 before its name was unlinked.
  ::testing::AssertionResult TrashTimeZeroBeforeEachUnlink() const {
    const std::vector<FakeMsg> all = master_->messages();
    for (const auto& made : Made()) {
      if (made.second == 0) continue;  // refused: nothing was made
      size_t zeroAt = all.size(), unlinkAt = all.size();
      for (size_t i = 0; i < all.size(); ++i) {
        const Bytes p = all[i].payload();
        if (all[i].type == mfs::CLTOMA_FUSE_SETTRASHTIME && mfs::GetU32(p.data()) == made.second &&
            mfs::GetU32(p.data() + 8) == 0 && zeroAt == all.size())
          zeroAt = i;
        if (all[i].type == mfs::CLTOMA_FUSE_UNLINK && p[4] == made.first.size() &&
            std::string(p.begin() + 5, p.begin() + 5 + p[4]) == made.first)
          unlinkAt = i;
      }
      if (unlinkAt == all.size()) return ::testing::AssertionFailure() << made.first << " never unlinked";
      if (zeroAt > unlinkAt)
        return ::testing::AssertionFailure() << made.first << ": unlinked before its trash time was 0";
    }
    return ::testing::AssertionSuccess();
  }
  bool NothingOpen() {
    for (const char16_t* conn : {u"f", u"g"}) {
      mfs::TMfsClient* s = GetClient(conn);
      if (s != nullptr && !s->OpenFiles().empty()) return false;
    }
    return true;
  }

  std::atomic<uint64_t> avail_{1ull << 39};  // the free space STATFS tells
  test::ScratchDir scratch_;
  std::u16string previousIni_;
  std::shared_ptr<mfs::test::CsStore> store_ = std::make_shared<mfs::test::CsStore>();
  FakeChunkServer cs_{store_};
  FakeFileMaster files_;
  FakeNamespace ns_;
  std::unique_ptr<FakeMaster> source_;
  std::unique_ptr<FakeMaster> master_;  // the target's
  uint32_t dir_ = 0;
  std::mutex lock_;
  std::map<uint32_t, uint8_t> failNext_;
  std::set<uint32_t> dropAnswer_;  // done, then the link drops before the answer
  std::set<uint32_t> cutBefore_;   // the link drops before the master sees the request
  std::atomic<bool> cutSeen_{false};  // such a drop came
  std::atomic<bool> oldMaster_{false};
};

// Every failure after the target check: the call's result and box, and then the folder holds
// exactly what it held before (plus an entry another client made meanwhile), the old target
// is the same entry, the trash time of whatever the copy made was 0 before it went, nothing
// stays open, and the move's source is whole.
TEST_F(IntoClusterFake, FailuresLeaveNothingUnderTheNameAndKeepTheSource) {
  TESTHOST_REQUIRE_DISPLAY();  // the error boxes
  // A master without CREATE opens the new file in a request of its own (kWriteOpenRefused).
  // The data refused by the master: over quota at once, no space left at every try.
  enum Fault { kCreateRefused, kWriteOpenRefused, kLocalMissing, kLocalUnreadable, kAborted, kRenameRefused, kNameTaken,
               kQuota, kNoSpace };
  struct Case {
    const char* what;
    bool copy;     // a move between connections, else an upload with the move flag
    bool replace;  // over an existing file "t"
    Fault fault;
    int result;
    const wchar_t* box;
  };
  const Case cases[] = {
      {"upload, create refused", false, false, kCreateRefused, kFsFileWriteError,
       L"Can''t create destination file!"},
      {"upload, write open refused", false, false, kWriteOpenRefused, kFsFileWriteError,
       L"Can''t open destination file!"},
      {"upload, no local file", false, false, kLocalMissing, kFsFileReadError,
       L"Can''t open source file!"},
      {"upload, local file unreadable halfway", false, false, kLocalUnreadable, kFsFileReadError,
       nullptr},
      {"upload, aborted", false, false, kAborted, kFsFileUserAbort, nullptr},
      {"upload over a file, final rename refused", false, true, kRenameRefused, kFsFileWriteError,
       L"Error MooseFS: Operation not permitted"},
      {"upload over a file, over quota", false, true, kQuota, kFsFileWriteError, L"Error MooseFS: Quota exceeded"},
      {"upload, no space left", false, false, kNoSpace, kFsFileWriteError, L"Error MooseFS: No space left"},
      {"upload, name taken meanwhile", false, false, kNameTaken, kFsFileExists, nullptr},
      {"copy, create refused", true, false, kCreateRefused, kFsFileWriteError,
       L"Can''t create destination file!"},
      {"copy, write open refused", true, false, kWriteOpenRefused, kFsFileWriteError,
       L"Can''t open destination file!"},
      {"copy, aborted", true, false, kAborted, kFsFileUserAbort, nullptr},
      {"copy over a file, final rename refused", true, true, kRenameRefused, kFsFileWriteError,
       L"Error MooseFS: Operation not permitted"},
      {"copy, over quota", true, false, kQuota, kFsFileWriteError, L"Error MooseFS: Quota exceeded"},
      {"copy over a file, no space left", true, true, kNoSpace, kFsFileWriteError, L"Error MooseFS: No space left"},
      {"copy, name taken meanwhile", true, false, kNameTaken, kFsFileExists, nullptr},
  };
  mfs::test::ChunkRetries quick(mfs::test::kQuickTries);  // no space is waited out first
  uint64_t chunk = kSourceChunk;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    master_->clearMessages();
    const std::string tag = std::to_string(&c - cases), target = "t" + tag;
    const std::wstring wtag(tag.begin(), tag.end());
    const uint32_t source = c.copy ? RemoteFile("src" + tag, 1, ++chunk) : 0;
    const uint32_t old = c.replace ? RemoteFile(target, 2, ++chunk) : 0;
    const std::wstring local = scratch_.Path() + L"\\src" + wtag;
    if (!c.copy && c.fault != kLocalMissing) LocalFile(L"src" + wtag, 3);
    std::vector<std::string> expected = ns_.Names(dir_);
    uint32_t other = 0;  // the entry another client makes meanwhile

    OldMaster(c.fault == kWriteOpenRefused);
    if (c.fault == kCreateRefused) FailNext(mfs::CLTOMA_FUSE_CREATE, 4);
    if (c.fault == kWriteOpenRefused) FailNext(mfs::CLTOMA_FUSE_OPEN, 4);
    if (c.fault == kRenameRefused) FailNext(mfs::CLTOMA_FUSE_RENAME, 1);
    if (c.fault == kQuota) files_.FailNext(mfs::CLTOMA_FUSE_WRITE_CHUNK, 34);
    if (c.fault == kNoSpace) files_.FailNext(mfs::CLTOMA_FUSE_WRITE_CHUNK, 21, 1000);
    if (c.fault == kLocalUnreadable) {
      // The local file shrinks once its length is taken (from outside Wine, which would
      // refuse the change while the upload holds the file).
      const std::string unixPath = UnixPath(local);
      ASSERT_FALSE(unixPath.empty());
      gOnProgress = [unixPath](int) {
        std::string out;
        EXPECT_TRUE(testhost::RunUnixShell("truncate -s 65536 '" + unixPath + "'", 30000, &out)) << out;
        gOnProgress = nullptr;
        return 0;
      };
    }
    if (c.fault == kAborted) gOnProgress = [](int) { return kProgressAbort; };
    if (c.fault == kNameTaken) {
      // Another client takes the name while the data moves.
      gOnProgress = [&](int) {
        if (other == 0) other = ns_.AddFile(dir_, target, 7);
        return 0;
      };
      expected.push_back(target);
    }
    testhost::Robot robot;
    if (c.box) robot.Expect(testhost::RobotStep::Box(L"MooseFS - error", c.box));
    const std::wstring remote = L"\\g\\d\\t" + wtag;
    const int r = c.copy ? RenMov(L"\\f\\d\\src" + wtag, remote, true, c.replace)
                         : Put(local, remote, kFsCopyFlagMove | (c.replace ? kFsCopyFlagOverwrite : 0));
    gOnProgress = nullptr;
    files_.FailNext(mfs::CLTOMA_FUSE_WRITE_CHUNK, 0, 0);
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    EXPECT_EQ(c.result, r);

    std::vector<std::string> names = ns_.Names(dir_);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, names) << "the folder changed";
    if (c.replace) {
      EXPECT_EQ(old, ns_.Child(dir_, target)) << "the old target was replaced";
    }
    if (other != 0) {
      EXPECT_EQ(other, ns_.Child(dir_, target)) << "another client's file was replaced";
    }
    if (r != kFsFileOk) {
      EXPECT_TRUE(TrashTimeZeroBeforeEachUnlink());
    }
    EXPECT_EQ(std::vector<uint32_t>(), ns_.Trash()) << "a file of the copy went to the trash";
    if (c.fault == kLocalMissing) {
      EXPECT_TRUE(Made().empty());
    }
    EXPECT_TRUE(NothingOpen());
    if (c.copy) {
      EXPECT_EQ(source, ns_.Child(dir_, "src" + tag)) << "the move lost its source";
    } else if (c.fault != kLocalMissing && c.fault != kLocalUnreadable) {
      EXPECT_EQ(Bytes8(mfs::test::Pattern(kLength, 3)), testhost::ReadFileBytes(local))
          << "the move lost its source";
    }
  }
}

// The file under its temporary name is made in the round trip that looks up the target's
// name and asks for the space; when those answers refuse the copy, the file goes again for
// good and the result and box are those of a refusal before anything was made.
TEST_F(IntoClusterFake, RefusalsAfterTheEarlyCreateLeaveNothing) {
  avail_ = 1000;
  const uint32_t taken = ns_.AddFile(dir_, "taken", 5);
  const uint32_t folder = ns_.AddDir(dir_, "folder");
  const std::u16string noSpace = NoSpaceGoalText(kLength, 1, 1000, IsPolish(), UserDecimalSeparator());
  struct Case {
    const char* what;
    bool copy;
    const wchar_t* target;
    bool overwrite;
    int result;
    bool spaceBox;
  };
  const Case cases[] = {
      {"upload, name taken, no overwrite", false, L"taken", false, kFsFileExists, false},
      {"upload over a folder", false, L"folder", true, kFsFileNotSupported, false},
      {"upload, no space", false, L"new", false, kFsFileWriteError, true},
      {"copy, no space", true, L"new", false, kFsFileWriteError, true},
  };
  RemoteFile("src", 1, kSourceChunk + 1);
  LocalFile(L"src", 3);
  const std::wstring local = scratch_.Path() + L"\\src";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    master_->clearMessages();
    const std::vector<std::string> before = ns_.Names(dir_);
    testhost::Robot robot;
    if (c.spaceBox)
      robot.Expect(testhost::RobotStep::Box(L"MooseFS - error", std::wstring(noSpace.begin(), noSpace.end())));
    const std::wstring remote = L"\\g\\d\\" + std::wstring(c.target);
    const int r = c.copy ? RenMov(L"\\f\\d\\src", remote, false, c.overwrite)
                         : Put(local, remote, c.overwrite ? kFsCopyFlagOverwrite : 0);
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    EXPECT_EQ(c.result, r);
    EXPECT_EQ(1u, Made().size()) << "no file was made beside the look-up";
    EXPECT_EQ(before, ns_.Names(dir_)) << "the folder changed";
    EXPECT_EQ(taken, ns_.Child(dir_, "taken"));
    EXPECT_EQ(folder, ns_.Child(dir_, "folder"));
    EXPECT_TRUE(TrashTimeZeroBeforeEachUnlink());
    EXPECT_EQ(std::vector<uint32_t>(), ns_.Trash());
    EXPECT_TRUE(NothingOpen());
    EXPECT_EQ(Bytes8(mfs::test::Pattern(kLength, 3)), testhost::ReadFileBytes(local));
  }
}

// A master that tells no available space at all (0, as a space figure not known yet reads)
// gives no figure for the no-space box, which would show none ("( b)"): the copy goes on and
// the master's own refusal of the writes, if any, is the box. This one takes the writes.
TEST_F(IntoClusterFake, NoSpaceFigureShowsNoBoxWithoutAFigure) {
  avail_ = 0;
  RemoteFile("src", 1, kSourceChunk + 1);
  const std::wstring local = LocalFile(L"src", 3);
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy" : "upload");
    testhost::Robot robot;
    const std::wstring remote = copy ? L"\\g\\d\\copied" : L"\\g\\d\\uploaded";
    const int r = copy ? RenMov(L"\\f\\d\\src", remote, false, false) : Put(local, remote, 0);
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    EXPECT_EQ(kFsFileOk, r);
    EXPECT_NE(0u, ns_.Child(dir_, copy ? "copied" : "uploaded"));
  }
}

// The master gives the file its name, but the link drops before the answer: the name itself
// shows the step was made, so the upload is done and no temporary name is left.
TEST_F(IntoClusterFake, ALostAnswerToTheNamingStepIsSettledByTheName) {
  struct Case {
    const char* what;
    bool replace;
    uint32_t step;
  };
  for (const Case& c : {Case{"new file, link", false, mfs::CLTOMA_FUSE_LINK},
                        Case{"over a file, rename", true, mfs::CLTOMA_FUSE_RENAME}}) {
    SCOPED_TRACE(c.what);
    master_->clearMessages();
    const std::string name = c.replace ? "old" : "new";
    if (c.replace) RemoteFile(name, 7, kSourceChunk);
    const std::wstring local = LocalFile(L"lost", 8);
    {
      std::lock_guard<std::mutex> g(lock_);
      dropAnswer_.insert(c.step);
    }
    EXPECT_EQ(kFsFileOk, Put(local, L"\\g\\d\\" + std::wstring(name.begin(), name.end()),
                             kFsCopyFlagMove | (c.replace ? kFsCopyFlagOverwrite : 0)));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(local.c_str())) << "the move kept its source";
    const std::map<std::string, uint32_t> made = Made();
    ASSERT_EQ(1u, made.size());
    EXPECT_EQ(made.begin()->second, ns_.Child(dir_, name)) << "the name does not hold the upload";
    EXPECT_EQ(kLength, files_.Length(made.begin()->second));
    for (const std::string& n : ns_.Names(dir_)) EXPECT_NE(0u, n.rfind(".~dolmen", 0)) << n << " is left";
  }
}

// A new name another copy takes while the data moves: with overwrite the later copy replaces
// it when it is a file or a link (both were whole, the later wins), never a folder; the
// copy's temporary name is gone either way.
TEST_F(IntoClusterFake, ANameTakenMeanwhileIsReplacedWithOverwrite) {
  TESTHOST_REQUIRE_DISPLAY();
  enum Taker { kFile, kLink, kFolder };
  struct Case {
    const char* what;
    bool copy;  // between connections, else an upload
    Taker taker;
    int result;
    const wchar_t* box;
  };
  const Case cases[] = {
      {"upload, a file took it", false, kFile, kFsFileOk, nullptr},
      {"upload, a link took it", false, kLink, kFsFileOk, nullptr},
      {"upload, a folder took it", false, kFolder, kFsFileNotSupported, nullptr},
      {"copy, a file took it", true, kFile, kFsFileOk, nullptr},
      {"copy, a folder took it", true, kFolder, kFsFileNotSupported,
       L"Error MooseFS: Operation not permitted"},
  };
  uint64_t chunk = kSourceChunk;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    master_->clearMessages();
    const std::string tag = std::to_string(&c - cases), target = "w" + tag;
    const std::wstring wtag(tag.begin(), tag.end());
    if (c.copy) RemoteFile("wsrc" + tag, 1, ++chunk);
    const std::wstring local = LocalFile(L"wsrc" + wtag, 3);
    uint32_t other = 0;
    gOnProgress = [&](int) {
      if (other == 0)
        other = c.taker == kFile   ? ns_.AddFile(dir_, target, 7)
                : c.taker == kLink ? ns_.AddLink(dir_, target, "elsewhere")
                                   : ns_.AddDir(dir_, target);
      return 0;
    };
    testhost::Robot robot;
    if (c.box) robot.Expect(testhost::RobotStep::Box(L"MooseFS - error", c.box));
    const std::wstring remote = L"\\g\\d\\" + std::wstring(target.begin(), target.end());
    const int r = c.copy ? RenMov(L"\\f\\d\\wsrc" + wtag, remote, false, true)
                         : Put(local, remote, kFsCopyFlagOverwrite);
    gOnProgress = nullptr;
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    EXPECT_EQ(c.result, r);
    ASSERT_NE(0u, other);
    if (r == kFsFileOk) {
      const std::map<std::string, uint32_t> made = Made();
      ASSERT_EQ(1u, made.size());
      EXPECT_EQ(made.begin()->second, ns_.Child(dir_, target)) << "the later copy does not hold the name";
    } else {
      EXPECT_EQ(other, ns_.Child(dir_, target)) << "a folder was replaced";
    }
    for (const std::string& n : ns_.Names(dir_)) EXPECT_NE(0u, n.rfind(".~dolmen", 0)) << n << " is left";
    EXPECT_TRUE(NothingOpen());
  }
}

// The copy is whole under its name and only its temporary second name is still to go when
// the link drops before that unlink, and the user aborts at the wait's first report: the
// copy is done (0, a move deletes its source), and the temporary name goes with the
// session's clean-up once the master answers again.
TEST_F(IntoClusterFake, AnAbortWhileTheTemporaryNameGoesEndsTheCopyDone) {
  mfs::SetFaultWaitPolicy({50, 200, 5000});
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "move between connections" : "upload, move");
    const std::string tag = copy ? "c" : "u", target = "done" + tag;
    const std::wstring wtag(tag.begin(), tag.end());
    if (copy) RemoteFile("asrc" + tag, 1, kSourceChunk + 20);
    const std::wstring local = LocalFile(L"asrc" + wtag, 3);
    {
      std::lock_guard<std::mutex> g(lock_);
      cutBefore_.insert(mfs::CLTOMA_FUSE_UNLINK);
    }
    cutSeen_ = false;
    gOnProgress = [this](int) { return cutSeen_ ? 1 : 0; };
    const std::wstring remote = L"\\g\\d\\" + std::wstring(target.begin(), target.end());
    const int r = copy ? RenMov(L"\\f\\d\\asrc" + wtag, remote, true, false)
                       : Put(local, remote, kFsCopyFlagMove);
    gOnProgress = nullptr;
    EXPECT_TRUE(cutSeen_);
    EXPECT_EQ(kFsFileOk, r);
    const uint32_t named = ns_.Child(dir_, target);
    ASSERT_NE(0u, named);
    EXPECT_EQ(Bytes8(store_->Get(files_.ChunkId(named, 0), 0, kLength)),
              Bytes8(mfs::test::Pattern(kLength, copy ? 1 : 3)));
    if (copy)
      EXPECT_EQ(0u, ns_.Child(dir_, "asrc" + tag)) << "the move kept its source";
    else
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(local.c_str())) << "the move kept its source";
    mfs::TMfsClient* session = GetClient(u"g");
    ASSERT_NE(nullptr, session);
    ASSERT_EQ(0, session->Connect());
    KeepAliveTick();
    for (const std::string& n : ns_.Names(dir_))
      EXPECT_EQ(std::string::npos, n.find(".~dolmen-")) << "a temporary name stayed: " << n;
  }
  mfs::SetFaultWaitPolicy({});
}

// The file a copy names keeps the trash time it was made with from start to end: no moment,
// however the naming goes (its answer lost included), at which a process that died would
// leave the user's file with trash time 0.
TEST_F(IntoClusterFake, TheNamingNeverTouchesTheTrashTime) {
  struct Case {
    const char* what;
    bool copy;
    uint32_t dropped;  // the answer lost after the master did the step; 0 none
    uint32_t cut;      // the link lost before the master saw the step; 0 none
  };
  const Case cases[] = {
      {"upload", false, 0, 0},
      {"copy between connections", true, 0, 0},
      {"upload, the link's answer lost", false, mfs::CLTOMA_FUSE_LINK, 0},
      {"upload, the temporary name's unlink answer lost", false, mfs::CLTOMA_FUSE_UNLINK, 0},
      {"upload, the link lost before the temporary name's unlink", false, 0, mfs::CLTOMA_FUSE_UNLINK},
  };
  uint64_t chunk = kSourceChunk;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    master_->clearMessages();
    const std::string tag = std::to_string(&c - cases), target = "n" + tag;
    const std::wstring wtag(tag.begin(), tag.end());
    if (c.copy) RemoteFile("nsrc" + tag, 1, ++chunk);
    const std::wstring local = LocalFile(L"nsrc" + wtag, 3);
    {
      std::lock_guard<std::mutex> g(lock_);
      if (c.dropped != 0) dropAnswer_.insert(c.dropped);
      if (c.cut != 0) cutBefore_.insert(c.cut);
    }
    const std::wstring remote = L"\\g\\d\\" + std::wstring(target.begin(), target.end());
    const int r = c.copy ? RenMov(L"\\f\\d\\nsrc" + wtag, remote, false, false) : Put(local, remote, 0);
    EXPECT_EQ(kFsFileOk, r);
    const uint32_t named = ns_.Child(dir_, target);
    ASSERT_NE(0u, named);
    for (const FakeMsg& m : master_->messagesOfType(mfs::CLTOMA_FUSE_SETTRASHTIME))
      EXPECT_NE(named, mfs::GetU32(m.payload().data())) << "the trash time of the named file was changed";
    EXPECT_EQ(ns_.TrashTime(dir_), ns_.TrashTime(named));
    EXPECT_EQ(std::vector<uint32_t>(), ns_.Trash());
    for (const std::string& n : ns_.Names(dir_))
      EXPECT_EQ(std::string::npos, n.find(".~dolmen-")) << "a temporary name stayed: " << n;
  }
}

// The delete of a move's source, after a whole copy: refused by the master, the move has
// failed (a read error with the box of the master's status, the copy and the source kept);
// done by the master with its answer lost, the name shows it once the master is back, and the
// move is done.
TEST_F(IntoClusterFake, TheDeleteOfAMovesSourceTellsTheMovesResult) {
  TESTHOST_REQUIRE_DISPLAY();
  struct Case {
    const char* what;
    bool download;  // with the move flag, else a move between connections (source on g)
    bool refused;   // else done with its answer lost
  };
  const Case cases[] = {
      {"download, refused", true, true},
      {"move between connections, refused", false, true},
      {"download, answer lost", true, false},
      {"move between connections, answer lost", false, false},
  };
  uint64_t chunk = kSourceChunk;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(&c - cases);
    const std::wstring wtag(tag.begin(), tag.end());
    const uint32_t source = RemoteFile("msrc" + tag, 4, ++chunk);
    const std::wstring back = scratch_.Path() + L"\\mback" + wtag;
    if (c.refused) {
      FailNext(mfs::CLTOMA_FUSE_UNLINK, 4);
    } else {
      std::lock_guard<std::mutex> g(lock_);
      dropAnswer_.insert(mfs::CLTOMA_FUSE_UNLINK);
    }
    testhost::Robot robot;
    if (c.refused) robot.Expect(testhost::RobotStep::Box(L"MooseFS - error", L"Error MooseFS: Permission denied"));
    const std::wstring from = L"\\g\\d\\msrc" + wtag;
    const int r = c.download ? Get(from, back, kFsCopyFlagMove) : RenMov(from, L"\\f\\d\\mdst" + wtag, true, false);
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    EXPECT_EQ(c.refused ? kFsFileReadError : kFsFileOk, r);
    EXPECT_EQ(c.refused ? source : 0u, ns_.Child(dir_, "msrc" + tag));
    if (c.download) {
      EXPECT_EQ(Bytes8(mfs::test::Pattern(kLength, 4)), testhost::ReadFileBytes(back)) << "the copy is not whole";
    } else {
      const uint32_t copy = ns_.Child(dir_, "mdst" + tag);
      ASSERT_NE(0u, copy);
      EXPECT_EQ(kLength, files_.Length(copy)) << "the copy is not whole";
    }
  }
}

// The times the new file gets are those the local file had before the upload read it
// (reading may move the access time).
TEST_F(IntoClusterFake, UploadTakesTheLocalTimesFromBeforeTheRead) {
  const std::wstring local = LocalFile(L"timed", 4);
  {
    HANDLE h = CreateFileW(local.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    auto at = [](uint64_t unix) {
      ULARGE_INTEGER v;
      v.QuadPart = (unix + 11644473600ULL) * 10000000ULL;
      FILETIME f;
      f.dwLowDateTime = v.LowPart;
      f.dwHighDateTime = v.HighPart;
      return f;
    };
    const FILETIME accessed = at(1000000000), written = at(1000000100);
    ASSERT_TRUE(SetFileTime(h, nullptr, &accessed, &written));
    CloseHandle(h);
  }
  ASSERT_EQ(kFsFileOk, Put(local, L"\\g\\d\\timed", 0));
  const std::vector<FakeMsg> set = master_->messagesOfType(mfs::CLTOMA_FUSE_SETATTR);
  ASSERT_EQ(1u, set.size());
  // inode, opened, uid, gid, setmask, mode, uid, gid, atime, mtime, sugid
  const Bytes p = set[0].payload();
  ASSERT_EQ(33u, p.size());
  EXPECT_EQ(1000000000u, mfs::GetU32(p.data() + 24)) << "access time";
  EXPECT_EQ(1000000100u, mfs::GetU32(p.data() + 28)) << "modification time";
}

// An upload and a download on one session, each held while the other runs whole: the one
// that ends tells the master the file the other still holds (its release goes with the
// session's next write), and the last release, sent by the keep-alive, leaves nothing open.
TEST_F(IntoClusterFake, TwoTransfersOnOneSessionKeepEachOthersFilesOpen) {
  const uint32_t down = RemoteFile("down", 5, kSourceChunk);
  // Both on connection g, so on one session.
  const std::wstring up = LocalFile(L"up", 6), back = scratch_.Path() + L"\\back";
  auto releases = [&] {
    std::vector<Bytes> out;
    for (const FakeMsg& m : master_->messagesOfType(mfs::CLTOMA_FUSE_RESERVED_INODES)) out.push_back(m.body);
    return out;
  };
  auto lastRelease = [&](size_t atLeast) {
    for (int i = 0; i < 300 && releases().size() < atLeast; ++i) Sleep(10);
    const std::vector<Bytes> r = releases();
    return r.size() >= atLeast ? r.back() : Bytes{0xFF};
  };
  struct Case {
    const char* what;
    bool uploadHeld;
  };
  for (const Case& c : {Case{"upload held", true}, Case{"download held", false}}) {
    SCOPED_TRACE(c.what);
    master_->clearMessages();
    const std::wstring name = std::wstring(L"up") + (c.uploadHeld ? L"1" : L"2");
    uint32_t heldInode = 0;
    int other = -1;
    bool holding = false;
    size_t releasesAtHold = 0;  // when the other transfer started
    gOnProgress = [&](int) {
      if (holding) return 0;
      holding = true;
      // The held transfer's file: the one it opened last.
      heldInode = LastOpened();
      releasesAtHold = releases().size();
      std::thread t([&] {
        other = c.uploadHeld ? Get(L"\\g\\d\\down", back) : Put(up, L"\\g\\d\\" + name, 0);
      });
      t.join();
      return 0;
    };
    const int held = c.uploadHeld ? Put(up, L"\\g\\d\\" + name, 0) : Get(L"\\g\\d\\down", back);
    gOnProgress = nullptr;
    KeepAlivePass({GetClient(u"g")});  // sends what is still due
    lastRelease(releasesAtHold + 2);
    const std::vector<Bytes> sent = releases();
    EXPECT_EQ(kFsFileOk, held);
    EXPECT_EQ(kFsFileOk, other);
    ASSERT_NE(0u, heldInode);
    if (!c.uploadHeld) {
      EXPECT_EQ(down, heldInode);
    }
    ASSERT_GE(sent.size(), releasesAtHold + 2);
    EXPECT_EQ(Bytes(BytesBuilder().u32(heldInode)), sent[releasesAtHold])
        << "the transfer that ended released the other's file";
    EXPECT_EQ(Bytes(), sent.back()) << "a file stays open";
    EXPECT_TRUE(NothingOpen());
  }
}

// The master round trips of one small file each way through the exports, on a session that
// is already registered, one folder down. Each is a wait of its own under Wine (about half a
// millisecond), so one coming back is a fault even when every transfer still succeeds.
TEST_F(IntoClusterFake, SmallFilesTakeFewMasterRoundTrips) {
  mfs::test::ManualClock clock;  // the uploads are within a second of each other
  constexpr uint32_t kSmall = 4096;
  const CsBytes data = mfs::test::Pattern(kSmall, 9);
  const std::wstring local = scratch_.Write(L"small", std::string(data.begin(), data.end()));
  const uint32_t remote = ns_.AddFile(dir_, "remote", kSmall);
  files_.SetLength(remote, kSmall);
  files_.SetChunk(remote, 0, kSourceChunk);
  store_->Put(kSourceChunk, 0, data);
  ASSERT_EQ(kFsFileOk, Put(local, L"\\g\\d\\first", 0));  // registers the session

  struct Case {
    const char* what;
    bool upload;
    int trips;
  };
  // Upload: the folder, then the name with the space figures and create-and-open, the
  // chunk, its commit with the check of the stored copy, the attributes with the name, the
  // temporary name's removal once the name is made. Download: the folder, the name, open
  // with the first chunk, the source's last look once every byte is read (a file rewritten
  // in place meanwhile shows only there).
  for (const Case& c : {Case{"upload", true, 6}, Case{"download", false, 4}}) {
    SCOPED_TRACE(c.what);
    master_->clearMessages();
    const int r = c.upload ? Put(local, L"\\g\\d\\second", 0)
                           : Get(L"\\g\\d\\remote", scratch_.Path() + L"\\back");
    EXPECT_EQ(kFsFileOk, r);
    const std::vector<FakeMsg> messages = master_->messages();
    std::string seen;
    for (const FakeMsg& m : messages) seen += std::to_string(m.type) + (m.afterAnswer ? " | " : " ");
    EXPECT_EQ(c.trips, mfs::test::RoundTrips(messages)) << seen;
    EXPECT_TRUE(master_->messagesOfType(mfs::CLTOMA_FUSE_STATFS).empty())
        << "the space figure of a second ago was asked for again";
    if (c.upload) {
      EXPECT_EQ(ns_.TrashTime(dir_), ns_.TrashTime(ns_.Child(dir_, "second")))
          << "the uploaded file keeps its folder's trash time";
    }
  }
}

// The free space an upload checks is the master's figure of at most a second ago: within a
// second of the last query it is not asked again, past it it is (a copy of many small files
// must not go on for minutes on a figure the cluster has long left behind).
TEST_F(IntoClusterFake, SpaceFigureIsAskedAgainPastASecond) {
  mfs::test::ManualClock clock;
  const std::wstring local = LocalFile(L"space", 10);
  ASSERT_EQ(kFsFileOk, Put(local, L"\\g\\d\\space0", 0));
  ASSERT_EQ(1u, master_->messagesOfType(mfs::CLTOMA_FUSE_STATFS).size());
  struct Case {
    const char* what;
    uint32_t advanceMs;  // since the upload before
    bool asked;
  };
  const Case cases[] = {{"a second after the query", 1000, false},
                        {"past a second after it", 1, true},
                        {"just after the new query", 0, false},
                        {"ten minutes later", 600000, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    master_->clearMessages();
    mfs::test::ManualClock::Advance(c.advanceMs);
    EXPECT_EQ(kFsFileOk, Put(local, L"\\g\\d\\space" + std::to_wstring(++n), 0));
    EXPECT_EQ(c.asked ? 1u : 0u, master_->messagesOfType(mfs::CLTOMA_FUSE_STATFS).size());
  }
}

}  // namespace
}  // namespace dolmen
