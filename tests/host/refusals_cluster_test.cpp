// Copies the cluster refuses, or whose source another client changes under them, through the
// test host against the test cluster: a source truncated or grown halfway fails the copy (3)
// and leaves no target; a name longer than a master takes is refused before any byte moves;
// a refusal of the naming (a sticky folder) or of the data (a quota) shows the MooseFS error
// box of the master's status; an upload's naming leaves nothing in the trash, also when the
// name is taken under it. The mount (another client) makes the changes and is the judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cluster_env.h"
#include "host_language.h"
#include "mount_oracle.h"
#include "plugin_host.h"
#include "robot.h"
#include "session/mfs_client.h"
#include "unix_tools.h"

namespace testhost {
namespace {

using mfs::test::Cluster;
using mfs::test::PatternByte;
using mfs::test::RunClusterScript;

constexpr wchar_t kErrorCaption[] = L"MooseFS - error";
constexpr uint32_t kOtherUid = 1234;  // owns the files the connection "u" may not replace

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string PatternData(uint64_t n, uint8_t seed) {
  std::string d(size_t(n), '\0');
  for (uint64_t i = 0; i < n; ++i) d[size_t(i)] = char(PatternByte(i, seed));
  return d;
}

class RefusalsCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    MFS_REQUIRE_MOUNT();
    TESTHOST_REQUIRE_DISPLAY();
    if (!UnderWine()) GTEST_SKIP() << "the plug-in runs under Wine";
    const auto& c = Cluster();
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = "h23-" + name + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    MakeDir("");
    const std::string at = "host=" + c.master + "\r\nport=" + std::to_string(c.port) + "\r\n";
    const std::string other = "uid=1000\r\ngid=1000\r\n";
    ASSERT_TRUE(WriteFileBytes(dir_.File(L"moosefs.ini"),
                               "[c]\r\n" + at + "[c2]\r\n" + at + "[u]\r\n" + at + other));
    ASSERT_TRUE(lang_.Use(dir_, false));
    ASSERT_TRUE(host_.Load()) << host_.LastError();
    ASSERT_TRUE(host_.Init(dir_.File(L"wincmd.ini"))) << host_.LastError();
    put_ = host_.Export<TFsPutFileWFn>("FsPutFileW");
    get_ = host_.Export<TFsGetFileWFn>("FsGetFileW");
    renMov_ = host_.Export<TFsRenMovFileWFn>("FsRenMovFileW");
    mkdir_ = host_.Export<TFsMkDirWFn>("FsMkDirW");
    ASSERT_TRUE(put_ && get_ && renMov_ && mkdir_);
  }
  void TearDown() override {
    if (host_.Loaded()) {
      EXPECT_TRUE(host_.Unload());
    }
    if (!folder_.empty()) RunUnixShell("rm -rf " + Unix(""), 60000, nullptr);
  }

  std::string Unix(const std::string& rel) const {
    return Cluster().mount + "/" + folder_ + (rel.empty() ? "" : "/" + rel);
  }
  std::wstring Mounted(const std::wstring& rel) const {
    return Widen(Cluster().mountLocal + "\\" + folder_) + (rel.empty() ? L"" : L"\\" + rel);
  }
  std::wstring Remote(const std::wstring& rel, const std::string& conn = "c") const {
    return Widen("\\" + conn + "\\" + folder_) + (rel.empty() ? L"" : L"\\" + rel);
  }
  std::wstring Local(const std::wstring& name) const { return local_.File(name); }
  // A folder made through the mount, once this build's view of the mount shows it (a file
  // written into one just made was refused once).
  void MakeDir(const std::string& rel) {
    Shell("mkdir " + Unix(rel));
    const std::wstring dir = Mounted(std::wstring(rel.begin(), rel.end()));
    for (int i = 0; i < 100; ++i) {
      const DWORD a = GetFileAttributesW(dir.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return;
      Sleep(50);
    }
    ADD_FAILURE() << rel << " does not show through the mount";
  }
  void Shell(const std::string& cmd) {
    std::string out;
    ASSERT_TRUE(RunUnixShell("set -e; " + cmd, 60000, &out)) << cmd << "\n" << out;
  }

  int Put(const std::wstring& local, const std::wstring& remote, int flags) {
    std::wstring l = local, r = remote;
    return host_.OnWorker([&] { return put_(&l[0], &r[0], flags); });
  }
  int Get(const std::wstring& remote, const std::wstring& local, int flags) {
    std::wstring l = local, r = remote;
    return host_.OnWorker([&] { return get_(&r[0], &l[0], flags, nullptr); });
  }
  int RenMov(const std::wstring& from, const std::wstring& to, bool move, bool overwrite) {
    std::wstring f = from, t = to;
    return host_.OnWorker([&] { return renMov_(&f[0], &t[0], move, overwrite, nullptr); });
  }
  BOOL MkDir(const std::wstring& path) {
    std::wstring p = path;
    return host_.OnWorker([&] { return mkdir_(&p[0]); });
  }
  size_t ProgressCalls() { return host_.Script().Calls(CallbackCall::Progress).size(); }
  static std::vector<std::wstring> Names(const std::wstring& folder) { return FolderEntries(folder); }

  std::string folder_;
  TempDir dir_, local_;
  HostLanguage lang_;
  PluginHost host_{PluginHost::BuiltPluginPath()};
  TFsPutFileWFn put_ = nullptr;
  TFsGetFileWFn get_ = nullptr;
  TFsRenMovFileWFn renMov_ = nullptr;
  TFsMkDirWFn mkdir_ = nullptr;
};

// Another client truncates the source to 1,000 bytes or makes it longer while a download or
// a copy between connections reads it: the call fails with 3, the old local file stays as it
// was, and the copy leaves nothing in the target folder. (The pause while the progress call
// is held outlasts a kept chunk location, so the next read asks the master again even where
// the chunk itself still reads.)
TEST_F(RefusalsCluster, ASourceThatChangesHalfwayFailsTheCopy) {
  Robot robot(60000);  // no box
  constexpr uint64_t kLength = 30u << 20;
  const std::string data = PatternData(kLength, 23);
  struct Case {
    const wchar_t* name;
    bool copy;  // between connections, else a download over an old local file
    bool grow;  // else truncated to 1,000 bytes
  };
  const Case cases[] = {
      {L"down-cut", false, false},
      {L"down-grown", false, true},
      {L"copy-cut", true, false},
      {L"copy-grown", true, true},
  };
  MakeDir("into");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
    host_.Script().Clear();
    ASSERT_TRUE(WriteFileBytes(Mounted(c.name), data));
    ASSERT_TRUE(WriteFileBytes(Local(c.name), "old local file"));
    bool changed = false;
    host_.Script().HoldAtPercent(30, [&] {
      HANDLE h = CreateFileW(Mounted(c.name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) return;
      LARGE_INTEGER at;
      at.QuadPart = c.grow ? LONGLONG(kLength) : 1000;
      DWORD written = 0;
      changed = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
                (c.grow ? WriteFile(h, "more", 4, &written, nullptr) && written == 4 : SetEndOfFile(h) != 0);
      CloseHandle(h);
      Sleep(2500);
    });
    const int r = c.copy ? RenMov(Remote(c.name), Remote(std::wstring(L"into\\") + c.name, "c2"), false, false)
                         : Get(Remote(c.name), Local(c.name), kFsCopyFlagOverwrite);
    EXPECT_TRUE(changed);
    EXPECT_EQ(kFsFileReadError, r);
    if (c.copy) {
      EXPECT_EQ(std::vector<std::wstring>(), Names(Mounted(L"into"))) << "the copy left a file";
    } else {
      EXPECT_TRUE(ReadFileBytes(Local(c.name)) == "old local file") << "the old local file was replaced";
    }
  }
  EXPECT_EQ(4u, Names(local_.Path()).size()) << "a partial local file is left";
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// A last name of 256 bytes of UTF-8 (128 two-byte characters) is refused before anything is
// made or any byte moves: an upload and a copy between connections with the box of a refused
// create, a new folder and a rename inside one connection with the box of the library's
// refusal. 255 bytes are taken.
TEST_F(RefusalsCluster, ANameLongerThanAMasterTakesIsRefusedAtOnce) {
  const std::wstring tooLong(128, L'\u00e9'), longest = std::wstring(127, L'\u00e9') + L"a";
  const std::string data = PatternData(3 << 20, 5);
  ASSERT_TRUE(WriteFileBytes(Local(L"src"), data));
  ASSERT_TRUE(WriteFileBytes(Mounted(L"rsrc"), data));
  MakeDir("into");
  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
    const wchar_t* box;
  };
  const Case cases[] = {
      {"upload", [&] { return Put(Local(L"src"), Remote(L"into\\" + tooLong), 0); }, kFsFileWriteError,
       L"Can''t create destination file!"},
      {"copy between connections",
       [&] { return RenMov(Remote(L"rsrc"), Remote(L"into\\" + tooLong, "c2"), false, false); }, kFsFileWriteError,
       L"Can''t create destination file!"},
      {"move between connections",
       [&] { return RenMov(Remote(L"rsrc"), Remote(L"into\\" + tooLong, "c2"), true, false); }, kFsFileWriteError,
       L"Can''t create destination file!"},
      {"new folder", [&] { return int(MkDir(Remote(L"into\\" + tooLong))); }, FALSE,
       L"Error MooseFS: Invalid argument"},
      {"rename", [&] { return RenMov(Remote(L"rsrc"), Remote(L"into\\" + tooLong), true, false); },
       kFsFileNotSupported, L"Error MooseFS: Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.Script().Clear();
    Robot robot(30000, false);
    robot.Expect(RobotStep::Box(kErrorCaption, c.box));
    robot.Start();
    EXPECT_EQ(c.result, c.call());
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    EXPECT_EQ(0u, ProgressCalls()) << "bytes moved";
    EXPECT_EQ(std::vector<std::wstring>(), Names(Mounted(L"into")));
    EXPECT_TRUE(ReadFileBytes(Mounted(L"rsrc")) == data) << "the source changed";
  }
  Robot robot;  // no box
  EXPECT_EQ(kFsFileOk, Put(Local(L"src"), Remote(L"into\\" + longest), 0));
  EXPECT_EQ(kFsFileOk, RenMov(Remote(L"rsrc"), Remote(L"into\\x" + longest.substr(1), "c2"), false, false));
  EXPECT_EQ(2u, Names(Mounted(L"into")).size());
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// A new file takes its name by a second link and only then loses its temporary one: the
// trash receives nothing of an upload, and the file keeps its folder's trash time. When
// another client takes the name while the upload holds its last report, the link is
// refused: the call ends with 1 (the name exists), the other client's file stays, and the
// upload's file is removed for good, so nothing of it reaches the trash either.
TEST_F(RefusalsCluster, AnUploadIsNamedByALinkAndLeavesNothingInTheTrash) {
  Robot robot(60000);  // no box
  const std::string data = PatternData(3 * 65536 + 9, 12);
  ASSERT_TRUE(WriteFileBytes(Local(L"src"), data));
  EXPECT_EQ(kFsFileOk, Put(Local(L"src"), Remote(L"free"), 0));
  bool taken = false;
  host_.Script().HoldAtPercent(100, [&] { taken = WriteFileBytes(Mounted(L"taken"), "theirs"); });
  EXPECT_EQ(kFsFileExists, Put(Local(L"src"), Remote(L"taken"), 0));
  EXPECT_TRUE(taken);
  EXPECT_TRUE(ReadFileBytes(Mounted(L"taken")) == "theirs") << "the other client's file changed";
  EXPECT_TRUE(ReadFileBytes(Mounted(L"free")) == data);
  EXPECT_EQ((std::vector<std::wstring>{L"free", L"taken"}), Names(Mounted(L""))) << "a temporary name was left";

  const auto& c = Cluster();
  auto session = [&](bool meta) {
    auto s = std::make_unique<mfs::TMfsClient>(false, nullptr);
    s->SetHostPort(mfs::Utf8ToUtf16(c.master), mfs::Utf8ToUtf16(std::to_string(c.port)));
    s->SetMetaSession(meta);
    EXPECT_EQ(0, s->Connect());
    return s;
  };
  const auto look = session(false);
  uint32_t dir = 0, file = 0, dirTrash = 0, fileTrash = 0;
  mfs::TUnixAttrs attrs;
  ASSERT_EQ(0, look->Lookup(1, folder_, dir, attrs));
  ASSERT_EQ(0, look->Lookup(dir, "free", file, attrs));
  ASSERT_EQ(0, look->GetTrashTime(dir, dirTrash));
  ASSERT_EQ(0, look->GetTrashTime(file, fileTrash));
  EXPECT_NE(0u, dirTrash) << "a file would not go to the trash here";
  EXPECT_EQ(dirTrash, fileTrash) << "the new file lost its folder's trash time";
  const auto meta = session(true);
  mfs::TMfsPkt pkt;
  meta->PacketInit(pkt);
  const uint8_t* d = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(0, meta->GetTrash(pkt, d, n, true));
  uint32_t inode = 0;
  mfs::TMfsName name;
  std::vector<std::string> ours;
  while (mfs::TMfsClient::GetTrashItem(d, n, inode, name) == 0) {
    const std::string path = name;
    if (path.find(folder_) != std::string::npos) ours.push_back(path);
  }
  meta->PacketFree(pkt);
  EXPECT_EQ(std::vector<std::string>(), ours) << "an upload left a file in the trash";
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The master refuses the naming of a whole copy (replacing another user's file in a sticky
// folder) or the data (a hard quota on the folder's length is passed halfway): the call fails
// with 4 and the MooseFS error box of the master's status, the old file stays as it was, the
// source too, and nothing of the copy is left.
TEST_F(RefusalsCluster, RefusalsOfTheMasterShowItsStatus) {
  // Another owner's file and a quota need the machine's root: the cluster's control folder
  // asks it (the 32-bit leg's user namespace can give no file to another owner).
  MFS_REQUIRE_CLUSTER_SCRIPT();
  const std::string data = PatternData(30u << 20, 7), small = PatternData(3 * 65536 + 11, 8);
  ASSERT_TRUE(WriteFileBytes(Local(L"big"), data));
  ASSERT_TRUE(WriteFileBytes(Local(L"small"), small));
  ASSERT_TRUE(WriteFileBytes(Mounted(L"rbig"), data));
  ASSERT_TRUE(WriteFileBytes(Mounted(L"rsmall"), small));
  MakeDir("sticky");
  MakeDir("quota");
  Shell("chmod 1777 " + Unix("sticky") + "; echo theirs > " + Unix("sticky/theirs") + "; echo old > " +
        Unix("quota/old"));
  ASSERT_EQ(0, RunClusterScript("owner " + std::to_string(kOtherUid) + " " + folder_ + "/sticky/theirs"));
  ASSERT_EQ(0, RunClusterScript("quota-length 20000000 " + folder_ + "/quota"));
  struct Case {
    const char* what;
    bool copy;  // from connection c, else an upload
    const wchar_t* source;
    const wchar_t* target;  // in the folder of the same name
    const char* conn;
    const wchar_t* box;
  };
  const Case cases[] = {
      {"upload over another's file in a sticky folder", false, L"small", L"sticky\\theirs", "u",
       L"Error MooseFS: Operation not permitted"},
      {"copy over another's file in a sticky folder", true, L"rsmall", L"sticky\\theirs", "u",
       L"Error MooseFS: Operation not permitted"},
      {"upload past a quota", false, L"big", L"quota\\old", "c", L"Error MooseFS: Quota exceeded"},
      {"copy past a quota", true, L"rbig", L"quota\\old", "c2", L"Error MooseFS: Quota exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring target = c.target, folder = target.substr(0, target.find(L'\\'));
    const std::vector<std::wstring> before = Names(Mounted(folder));
    const std::string old = ReadFileBytes(Mounted(c.target));
    ASSERT_FALSE(old.empty());
    Robot robot(60000, false);
    robot.Expect(RobotStep::Box(kErrorCaption, c.box));
    robot.Start();
    const int r = c.copy ? RenMov(Remote(c.source), Remote(c.target, c.conn), true, true)
                         : Put(Local(c.source), Remote(c.target, c.conn), kFsCopyFlagOverwrite | kFsCopyFlagMove);
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    EXPECT_EQ(kFsFileWriteError, r);
    EXPECT_TRUE(ReadFileBytes(Mounted(c.target)) == old) << "the old file changed";
    EXPECT_EQ(before, Names(Mounted(folder))) << "the copy left a file";
    EXPECT_FALSE(ReadFileBytes(c.copy ? Mounted(c.source) : Local(c.source)).empty()) << "the move lost its source";
  }
}

}  // namespace
}  // namespace testhost
