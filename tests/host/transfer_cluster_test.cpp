// Transfers of the deliverable against the test cluster, through the test host under Wine:
// uploads, downloads and copies between remote paths, judged through mfsmount (the Z: view
// of the cluster) and through a session of the client library for attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cluster_env.h"
#include "master_proxy.h"
#include "mount_oracle.h"
#include "mount_settled.h"
#include "platform/tcp.h"
#include "plugin_host.h"
#include "robot.h"
#include "session/mfs_client.h"
#include "unix_tools.h"

namespace testhost {
namespace {

using mfs::test::Cluster;
using mfs::test::PatternByte;

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string PatternData(uint64_t n, uint8_t seed) {
  std::string d(size_t(n), '\0');
  for (uint64_t i = 0; i < n; ++i) d[size_t(i)] = char(PatternByte(i, seed));
  return d;
}

constexpr int32_t kMfsNoSuchFile = 3;

int Percent(uint64_t part, uint64_t whole) {
  return int(std::nearbyint(double(part) / double(whole) * 100.0));
}

class TransferCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    MFS_REQUIRE_MOUNT();
    if (!UnderWine()) GTEST_SKIP() << "the plug-in runs under Wine";
    const auto& c = Cluster();
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Wine numbers processes afresh with every prefix start: the tick count keeps names apart.
    folder_ = "h11-" + name + "-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(GetTickCount64());
    ASSERT_TRUE(CreateDirectoryW(Mounted("").c_str(), nullptr)) << folder_;
    proxy_ = std::make_unique<mfs::test::MasterProxy>(c.masterIp(), c.port);
    const std::string at = "host=" + c.master + "\r\nport=" + std::to_string(c.port) + "\r\n";
    ASSERT_TRUE(WriteFileBytes(dir_.File(L"moosefs.ini"),
                               "[c]\r\n" + at + "[c2]\r\n" + at + "[m]\r\n" + at + "meta=1\r\n" +
                                   "[p]\r\nhost=127.0.0.1\r\nport=" +
                                   std::to_string(proxy_->port()) + "\r\n"));
    host_ = std::make_unique<PluginHost>(PluginHost::BuiltPluginPath());
    ASSERT_TRUE(host_->Load()) << host_->LastError();
    // A fault that never heals ends a case in seconds; tests of a master that comes back
    // take the plug-in's own wait (FaultWait).
    SetEnvironmentVariableW(L"DOLMEN_FAULT_WAIT_MS", L"100,1000,8000");
    ASSERT_TRUE(host_->Init(dir_.File(L"wincmd.ini"))) << host_->LastError();
    put_ = host_->Export<TFsPutFileWFn>("FsPutFileW");
    get_ = host_->Export<TFsGetFileWFn>("FsGetFileW");
    renMov_ = host_->Export<TFsRenMovFileWFn>("FsRenMovFileW");
    ASSERT_TRUE(put_ && get_ && renMov_);
    lib_.SetHostPort(mfs::U16(c.master.c_str()), mfs::U16(std::to_string(c.port).c_str()));
    ASSERT_EQ(0, lib_.Connect());
  }
  // The plug-in's wait for a lost master: "first pause,longest pause,bound" in ms, or empty
  // for its own.
  // The sources of the master-loss tests: a small local and remote file, and a remote file of
  // two chunks (its second chunk's location needs the master).
  void WriteMasterLossSources(const std::string& small, const std::string& large) {
    ASSERT_TRUE(WriteFileBytes(Local("src"), small));
    ASSERT_TRUE(WriteMounted("rsrc", small));
    ASSERT_TRUE(WriteMounted("large", large));
  }
  void FaultWait(const wchar_t* setting) {
    SetEnvironmentVariableW(L"DOLMEN_FAULT_WAIT_MS", *setting ? setting : nullptr);
    ASSERT_TRUE(host_->Init(dir_.File(L"wincmd.ini"))) << host_->LastError();
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"DOLMEN_FAULT_WAIT_MS", nullptr);
    if (host_) {
      EXPECT_TRUE(host_->Unload());
    }
    host_.reset();
  }

  // "\conn\<test folder>\rel" and the same entry through the mount.
  std::wstring Remote(const std::string& rel, const std::string& conn = "c") const {
    return Widen("\\" + conn + "\\" + folder_ + (rel.empty() ? "" : "\\" + rel));
  }
  std::wstring Mounted(const std::string& rel) const {
    return Widen(Cluster().mountLocal + "\\" + folder_ + (rel.empty() ? "" : "\\" + rel));
  }
  // A remote file written through the mount, its times on the master before this returns.
  bool WriteMounted(const std::string& rel, const std::string& data) {
    return WriteFileBytes(Mounted(rel), data) && Settled(rel);
  }
  bool Settled(const std::string& rel) const {
    std::string path = folder_ + "/" + rel;
    std::replace(path.begin(), path.end(), '\\', '/');
    return mfs::test::MountWriteSettled(path);
  }
  std::u16string LibPath(const std::string& rel) const { return mfs::U16((folder_ + "/" + rel).c_str()); }
  std::wstring Local(const std::string& name) const { return local_.File(Widen(name)); }

  int Put(const std::wstring& local, const std::wstring& remote, int flags) {
    std::wstring l = local, r = remote;
    return host_->OnWorker([&] { return put_(&l[0], &r[0], flags); });
  }
  int Get(const std::wstring& remote, const std::wstring& local, int flags) {
    std::wstring l = local, r = remote;
    return host_->OnWorker([&] { return get_(&r[0], &l[0], flags, nullptr); });
  }
  int RenMov(const std::wstring& from, const std::wstring& to, bool move, bool overwrite) {
    std::wstring f = from, t = to;
    return host_->OnWorker([&] { return renMov_(&f[0], &t[0], move, overwrite, nullptr); });
  }
  std::vector<int> Percents() const {
    std::vector<int> out;
    for (const auto& c : host_->Script().Calls(CallbackCall::Progress)) out.push_back(c.percent);
    return out;
  }
  // Names in the test folder as the mount lists them.
  std::vector<std::wstring> FolderNames() const { return Names(Mounted("")); }
  static std::vector<std::wstring> Names(const std::wstring& folder) { return FolderEntries(folder); }
  mfs::TUnixAttrs LibAttrs(const std::string& rel, bool follow = true) {
    uint32_t parent = 0, inode = 0;
    mfs::TUnixAttrs a;
    EXPECT_TRUE(lib_.PathRessolve(LibPath(rel).c_str(), nullptr, parent, inode, a, follow)) << rel;
    return a;
  }
  // Looks the name up once the master answers again after a restart: 0 when the entry
  // exists, 3 when it does not.
  int32_t LookupAfterRestart(const std::string& rel) {
    int32_t r = -1;
    for (int i = 0; i < 100 && r != 0 && r != kMfsNoSuchFile; ++i) {
      if (i > 0) Sleep(200);
      if (lib_.Connect() != 0) continue;
      uint32_t parent = 0, inode = 0;
      mfs::TUnixAttrs a;
      r = lib_.FileExists(LibPath(rel).c_str(), parent, inode, a);
    }
    return r;
  }
  uint32_t LibInode(const std::string& rel) {
    uint32_t parent = 0, inode = 0;
    mfs::TUnixAttrs a;
    lib_.PathRessolve(LibPath(rel).c_str(), nullptr, parent, inode, a, false);
    return inode;
  }

  std::string folder_;
  TempDir dir_, local_;
  std::unique_ptr<mfs::test::MasterProxy> proxy_;
  std::unique_ptr<PluginHost> host_;
  TFsPutFileWFn put_ = nullptr;
  TFsGetFileWFn get_ = nullptr;
  TFsRenMovFileWFn renMov_ = nullptr;
  mfs::TMfsClient lib_{false, nullptr};
};

// Round trips: every size is uploaded and read back through the mount, and written through
// the mount and downloaded; the bytes must agree exactly.
TEST_F(TransferCluster, RoundTripsKeepEveryByte) {
  Robot robot(60000);
  const uint64_t sizes[] = {0, 1, 65535, 65536, 65537, 26214399, 26214400, 67108864, 67108865,
                            150000000};
  int seed = 1;
  for (uint64_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string up = "up-" + std::to_string(size), down = "down-" + std::to_string(size);
    const std::string data = PatternData(size, uint8_t(seed));
    ASSERT_TRUE(WriteFileBytes(Local(up), data));
    ASSERT_EQ(kFsFileOk, Put(Local(up), Remote(up), 0));
    EXPECT_TRUE(ReadFileBytes(Mounted(up)) == data) << "uploaded bytes differ";

    mfs::test::MountOracle mount(Cluster().mount + "/" + folder_);
    ASSERT_TRUE(mount.WriteFile(down, size, uint8_t(seed + 100)) && Settled(down));
    ASSERT_EQ(kFsFileOk, Get(Remote(down), Local(down), 0));
    EXPECT_TRUE(ReadFileBytes(Local(down)) == PatternData(size, uint8_t(seed + 100)))
        << "downloaded bytes differ";
    DeleteFileW(Local(up).c_str());
    DeleteFileW(Local(down).c_str());
    ++seed;
  }
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// Times and modes: the upload gives the new file the local times and the session's owner and
// file mode; the download gives the local file the remote times.
TEST_F(TransferCluster, TimesAndModesFollowTheRules) {
  Robot robot;
  ASSERT_TRUE(WriteFileBytes(Local("t"), "times"));
  {
    HANDLE h = CreateFileW(Local("t").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    FILETIME w;  // 2001-09-09 01:46:40 UTC = unix 1000000000
    ULARGE_INTEGER v;
    v.QuadPart = (1000000000ULL + 11644473600ULL) * 10000000ULL;
    w.dwLowDateTime = v.LowPart;
    w.dwHighDateTime = v.HighPart;
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &w));
    CloseHandle(h);
  }
  ASSERT_EQ(kFsFileOk, Put(Local("t"), Remote("t"), 0));
  mfs::TUnixAttrs a = LibAttrs("t");
  EXPECT_EQ(1000000000, a.attr_mtime);
  EXPECT_EQ(0644u, a.attr_mode & 07777u);
  EXPECT_EQ(lib_.UID(), a.attr_uid);

  ASSERT_EQ(kFsFileOk, Get(Remote("t"), Local("back"), 0));
  WIN32_FILE_ATTRIBUTE_DATA fa;
  ASSERT_TRUE(GetFileAttributesExW(Local("back").c_str(), GetFileExInfoStandard, &fa));
  ULARGE_INTEGER w;
  w.LowPart = fa.ftLastWriteTime.dwLowDateTime;
  w.HighPart = fa.ftLastWriteTime.dwHighDateTime;
  EXPECT_EQ(1000000000ULL, w.QuadPart / 10000000ULL - 11644473600ULL);
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The exact progress of one size each way: the upload counts the piece just sent, the
// download the bytes before the piece (0 after its first piece).
TEST_F(TransferCluster, ProgressSequenceOfOneSize) {
  Robot robot(60000);
  const uint64_t size = 150000000, piece = 1048576;
  ASSERT_TRUE(WriteFileBytes(Local("p"), PatternData(size, 7)));
  ASSERT_EQ(kFsFileOk, Put(Local("p"), Remote("p"), 0));
  std::vector<int> up{0};
  for (uint64_t done = 0; done < size;) {
    done += std::min(piece, size - done);
    up.push_back(Percent(done, size));
  }
  EXPECT_EQ(up, Percents());
  EXPECT_EQ(100, Percents().back());

  host_->Script().Clear();
  ASSERT_EQ(kFsFileOk, Get(Remote("p"), Local("p2"), 0));
  std::vector<int> down{0};
  // Pieces never cross a chunk: 64 per chunk, and the last chunk's tail.
  for (uint64_t rest = size; rest > 0;) {
    const uint64_t chunkLeft = 67108864 - (size - rest) % 67108864;
    const uint64_t n = std::min({piece, rest, chunkLeft});
    down.push_back(100 - Percent(rest, size));
    rest -= n;
  }
  const std::vector<int> seen = Percents();
  EXPECT_EQ(down, seen);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ((std::vector<int>{0, 0, 1, 1}), std::vector<int>(seen.begin(), seen.begin() + 4));
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// Flags and collisions in both directions.
TEST_F(TransferCluster, FlagsAndCollisions) {
  Robot robot;
  ASSERT_TRUE(WriteFileBytes(Local("new"), "new data"));
  ASSERT_TRUE(WriteMounted("old", "old remote"));
  ASSERT_TRUE(WriteFileBytes(Local("oldlocal"), "old local"));

  EXPECT_EQ(kFsFileExists, Put(Local("new"), Remote("old"), 0));
  EXPECT_EQ("old remote", ReadFileBytes(Mounted("old")));
  EXPECT_EQ(kFsFileExists, Get(Remote("old"), Local("oldlocal"), 0));
  EXPECT_EQ("old local", ReadFileBytes(Local("oldlocal")));
  EXPECT_EQ(kFsFileNotSupported, Put(Local("new"), Remote("r"), kFsCopyFlagResume));
  EXPECT_EQ(kFsFileNotSupported, Get(Remote("old"), Local("r"), kFsCopyFlagResume));
  EXPECT_EQ(kFsFileNotSupported, Put(Local("new"), L"\\c", 0));
  EXPECT_EQ(kFsFileNotSupported, Get(L"\\c\\", Local("r"), 0));

  // Overwrite replaces in both directions.
  EXPECT_EQ(kFsFileOk, Put(Local("new"), Remote("old"), kFsCopyFlagOverwrite));
  EXPECT_EQ("new data", ReadFileBytes(Mounted("old")));
  EXPECT_EQ(kFsFileOk, Get(Remote("old"), Local("oldlocal"), kFsCopyFlagOverwrite));
  EXPECT_EQ("new data", ReadFileBytes(Local("oldlocal")));

  // An upload move deletes the local file only after success.
  EXPECT_EQ(kFsFileOk, Put(Local("new"), Remote("moved"), kFsCopyFlagMove));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Local("new").c_str()));
  EXPECT_EQ("new data", ReadFileBytes(Mounted("moved")));
  // Nothing but the two files is left in the folder (no temporary names).
  EXPECT_EQ(2u, FolderNames().size());
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// A download move deletes the remote file only after success (deletion by FsDeleteFileW).
TEST_F(TransferCluster, DownloadMoveDeletesTheRemoteFileAfterSuccess) {
  Robot robot;
  ASSERT_TRUE(WriteMounted("m", "move me"));
  ASSERT_EQ(kFsFileOk, Get(Remote("m"), Local("m"), kFsCopyFlagMove));
  EXPECT_EQ("move me", ReadFileBytes(Local("m")));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Mounted("m").c_str()));
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// Abort at the first and at a later progress call: no partial file, the source stays even
// under the move flag; with overwrite the old target stays as it was.
TEST_F(TransferCluster, AbortLeavesNoPartialFileAndKeepsSourceAndOldTarget) {
  Robot robot(60000);
  const std::string data = PatternData(5 * 65536 + 17, 3);
  ASSERT_TRUE(WriteFileBytes(Local("src"), data));
  ASSERT_TRUE(WriteMounted("rsrc", data));
  for (int at : {1, 3}) {
    SCOPED_TRACE(at);
    host_->Script().Clear();
    host_->Script().AbortAtProgressCall(at);
    EXPECT_EQ(kFsFileUserAbort, Put(Local("src"), Remote("up"), kFsCopyFlagMove));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Mounted("up").c_str()));
    EXPECT_EQ(data, ReadFileBytes(Local("src")));

    host_->Script().Clear();
    host_->Script().AbortAtProgressCall(at);
    EXPECT_EQ(kFsFileUserAbort, Get(Remote("rsrc"), Local("down"), kFsCopyFlagMove));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Local("down").c_str()));
    EXPECT_EQ(data, ReadFileBytes(Mounted("rsrc")));
  }
  // Overwrite and a failure: the old targets stay, and no temporary is left beside them.
  ASSERT_TRUE(WriteMounted("keep", "old remote"));
  ASSERT_TRUE(WriteFileBytes(Local("keep"), "old local"));
  host_->Script().Clear();
  host_->Script().AbortAtProgressCall(3);
  EXPECT_EQ(kFsFileUserAbort, Put(Local("src"), Remote("keep"), kFsCopyFlagOverwrite));
  EXPECT_EQ("old remote", ReadFileBytes(Mounted("keep")));
  host_->Script().Clear();
  host_->Script().AbortAtProgressCall(3);
  EXPECT_EQ(kFsFileUserAbort, Get(Remote("rsrc"), Local("keep"), kFsCopyFlagOverwrite));
  EXPECT_EQ("old local", ReadFileBytes(Local("keep")));
  EXPECT_EQ(2u, FolderNames().size());  // rsrc and keep
  EXPECT_EQ(2u, Names(local_.Path()).size());  // src and keep
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// A sparse local file of 8 TiB into a folder of goal 2: the box names the size and the
// copies, nothing is created.
TEST_F(TransferCluster, RemoteFreeSpaceRefusalShowsTheGoalText) {
  const std::wstring big = Local("big");
  HANDLE h = CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  LARGE_INTEGER at;
  at.QuadPart = 8LL << 40;
  ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  CloseHandle(h);
  uint8_t goal = 0;
  ASSERT_EQ(0, lib_.GetGoal(LibInode(""), goal));
  ASSERT_EQ(2, goal);

  std::wstring seen;
  Robot robot(30000);
  robot.Expect(RobotStep::Dialog(L"MooseFS - error").Inspect([&](HWND, const SeenWindow& w) {
    for (const auto& t : w.texts) seen += t;
  }));
  EXPECT_EQ(kFsFileWriteError, Put(big, Remote("big"), 0));
  EXPECT_TRUE(robot.Finish()) << robot.Report();
  const std::wstring head = L"File size (8192 GiB x 2 copies) is greater than available space (";
  const std::wstring tail = L") in destination localization!";
  EXPECT_EQ(head, seen.substr(0, head.size())) << Narrow(seen);
  ASSERT_GE(seen.size(), tail.size());
  EXPECT_EQ(tail, seen.substr(seen.size() - tail.size())) << Narrow(seen);
  EXPECT_TRUE(FolderNames().empty());
}

// A sparse remote file larger than the local disk: the local text, no local file.
TEST_F(TransferCluster, LocalFreeSpaceRefusalShowsTheLocalText) {
  mfs::test::MountOracle mount(Cluster().mount + "/" + folder_);
  ASSERT_TRUE(mount.WriteSparse("sparse", (32ULL << 40) - 1, 'x') && Settled("sparse"));
  std::wstring seen;
  Robot robot(30000);
  robot.Expect(RobotStep::Dialog(L"MooseFS - error").Inspect([&](HWND, const SeenWindow& w) {
    for (const auto& t : w.texts) seen += t;
  }));
  EXPECT_EQ(kFsFileWriteError, Get(Remote("sparse"), Local("sparse"), 0));
  EXPECT_TRUE(robot.Finish()) << robot.Report();
  const std::wstring head = L"File size (32768 GiB) is greater than available space (";
  EXPECT_EQ(head, seen.substr(0, head.size())) << Narrow(seen);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Local("sparse").c_str()));
}

// Failover: a goal-2 file downloads with one chunk server stopped; with both stopped the
// download fails with a read error and leaves no file.
TEST_F(TransferCluster, DownloadSurvivesOneStoppedChunkServer) {
  MFS_REQUIRE_CLUSTER_SCRIPT();
  Robot robot(60000);
  const std::string data = PatternData(3 * 1048576 + 5, 9);
  ASSERT_TRUE(WriteMounted("f", data));
  struct Restart {
    ~Restart() {
      mfs::test::RunClusterScript("cs-start 1");
      mfs::test::RunClusterScript("cs-start 2");
    }
  } restart;
  ASSERT_EQ(0, mfs::test::RunClusterScript("cs-stop 1"));
  EXPECT_EQ(kFsFileOk, Get(Remote("f"), Local("one"), 0));
  EXPECT_TRUE(ReadFileBytes(Local("one")) == data);
  ASSERT_EQ(0, mfs::test::RunClusterScript("cs-stop 2"));
  EXPECT_EQ(kFsFileReadError, Get(Remote("f"), Local("none"), 0));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Local("none").c_str()));
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// A host that holds its progress callback (a dialog, a slow disk) leaves the chunk-server
// connections of the download idle, and a chunk server closes a connection that has been
// idle for about 6 s. A goal-1 file has no other copy to turn to: the download goes on over
// fresh connections to the same server and is byte-exact, after a 10 s hold and after one
// of a minute.
TEST_F(TransferCluster, DownloadSurvivesAHeldProgressCallback) {
  Robot robot(60000);
  ASSERT_EQ(0, lib_.SetGoal(LibInode(""), 1));
  const uint64_t size = 40 * 1048576 + 77;  // pieces of 256 KiB: 161 progress reports
  mfs::test::MountOracle mount(Cluster().mount + "/" + folder_);
  ASSERT_TRUE(mount.WriteFile("held", size, 21) && Settled("held"));
  host_->Script().HoldAtProgressCall(3, 10000);
  host_->Script().HoldAtProgressCall(60, 60000);
  EXPECT_EQ(kFsFileOk, Get(Remote("held"), Local("held"), 0));
  EXPECT_TRUE(ReadFileBytes(Local("held")) == PatternData(size, 21)) << "downloaded bytes differ";
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// A chunk server that hangs (SIGSTOP: the kernel still takes connections, nothing answers)
// fails a read only by the time-out; the piece then goes to the other copy, and a goal-2
// file downloads whole, whether the server hangs during the download or before it.
TEST_F(TransferCluster, DownloadSurvivesAFrozenChunkServer) {
  Robot robot(60000);
  const uint64_t size = 30 * 1048576 + 5;
  mfs::test::MountOracle mount(Cluster().mount + "/" + folder_);
  ASSERT_TRUE(mount.WriteFile("f", size, 23) && Settled("f"));
  const std::string data = PatternData(size, 23);
  struct Thaw {
    ~Thaw() {
      mfs::test::RunClusterScript("cs-thaw 1");
      mfs::test::RunClusterScript("cs-start 1");  // returns once the master lists it again
    }
  } thaw;
  bool frozen = false;
  host_->Script().AtProgressCall(4, [&] { frozen = mfs::test::RunClusterScript("cs-freeze 1") == 0; });
  EXPECT_EQ(kFsFileOk, Get(Remote("f"), Local("during"), 0));
  ASSERT_TRUE(frozen);
  EXPECT_TRUE(ReadFileBytes(Local("during")) == data) << "downloaded bytes differ";
  host_->Script().Clear();
  EXPECT_EQ(kFsFileOk, Get(Remote("f"), Local("after"), 0));
  EXPECT_TRUE(ReadFileBytes(Local("after")) == data) << "downloaded bytes differ";
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// A source another client rewrites through mfsmount while the transfer is held at 30 %:
// written over in place with the same length (as dd conv=notrunc: the master keeps every
// chunk's id and version, only the times change), replaced by a truncating write of the same
// length (cp over it), and a one-chunk file written over in place with more bytes (its
// length grows). The rewrite's times reach the master before the transfer reads on. What was
// read is neither the old file nor the new one: 3, and nothing under the target's name (the
// local file dropped, no temporary left beside a copy's target). The source's times are set
// back first, so the rewrite's own times differ from them whatever the second it lands in.
TEST_F(TransferCluster, SourceRewrittenMeanwhileFailsTheTransfer) {
  Robot robot(120000);
  ASSERT_EQ(0, lib_.SetGoal(LibInode(""), 1));
  enum class Rewrite { kInPlace, kTruncating, kGrownInPlace };
  struct Case {
    const char* name;
    Rewrite how;
    uint64_t size;
    bool copy;  // between connections, else a download
  };
  const uint64_t kTwoChunks = 2 * 67108864ull + 1048576 + 7;
  const Case cases[] = {
      {"in place, download", Rewrite::kInPlace, kTwoChunks, false},
      {"in place, copy", Rewrite::kInPlace, kTwoChunks, true},
      {"truncating, download", Rewrite::kTruncating, kTwoChunks, false},
      {"truncating, copy", Rewrite::kTruncating, kTwoChunks, true},
      {"grown in place, download", Rewrite::kGrownInPlace, 30000000, false},
      {"grown in place, copy", Rewrite::kGrownInPlace, 30000000, true},
  };
  const auto overwrite = [](const std::wstring& path, const std::string& bytes, bool truncate) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                           truncate ? TRUNCATE_EXISTING : OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == bytes.size();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = PatternData(c.size, 41);
    ASSERT_TRUE(WriteMounted("src", before));
    {
      HANDLE h = CreateFileW(Mounted("src").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, h);
      FILETIME w;  // unix 1000000000
      ULARGE_INTEGER v;
      v.QuadPart = (1000000000ULL + 11644473600ULL) * 10000000ULL;
      w.dwLowDateTime = v.LowPart;
      w.dwHighDateTime = v.HighPart;
      ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &w));
      CloseHandle(h);
      ASSERT_TRUE(Settled("src"));
    }
    const std::string after = c.how == Rewrite::kGrownInPlace ? std::string(31457280, '\0')
                                                              : PatternData(c.size, 42);
    bool rewritten = false;
    host_->Script().Clear();
    host_->Script().HoldAtPercent(30, [&] {
      // Settled: the rewrite is on the master before the transfer reads on.
      rewritten = overwrite(Mounted("src"), after, c.how == Rewrite::kTruncating) && Settled("src");
    });
    const int r = c.copy ? RenMov(Remote("src"), Remote("dst", "c2"), false, true)
                         : Get(Remote("src"), Local("dst"), kFsCopyFlagOverwrite);
    EXPECT_TRUE(rewritten);
    EXPECT_EQ(kFsFileReadError, r);
    if (c.copy)
      EXPECT_EQ((std::vector<std::wstring>{L"src"}), FolderNames()) << "a copy or temporary left";
    else
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Local("dst").c_str())) << "local copy kept";
    host_->Script().Clear();
    ASSERT_TRUE(DeleteFileW(Mounted("src").c_str()));
    DeleteFileW(Mounted("dst").c_str());  // none is left when the case holds
  }
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// Copies between remote paths: a snapshot inside one connection (no progress), a stream
// between two connections (byte-exact, attributes taken over), links as links.
TEST_F(TransferCluster, RemoteCopies) {
  Robot robot(60000);
  const std::string data = PatternData(2 * 1048576 + 3, 11);
  ASSERT_TRUE(WriteFileBytes(Local("s"), data));
  ASSERT_EQ(kFsFileOk, Put(Local("s"), Remote("src"), 0));

  host_->Script().Clear();
  EXPECT_EQ(kFsFileOk, RenMov(Remote("src"), Remote("snap"), false, false));
  EXPECT_TRUE(Percents().empty());
  EXPECT_TRUE(ReadFileBytes(Mounted("snap")) == data);

  host_->Script().Clear();
  EXPECT_EQ(kFsFileOk, RenMov(Remote("src"), Remote("streamed", "c2"), false, false));
  EXPECT_TRUE(ReadFileBytes(Mounted("streamed")) == data);
  ASSERT_FALSE(Percents().empty());
  EXPECT_EQ(100, Percents().back());
  const mfs::TUnixAttrs a = LibAttrs("src"), b = LibAttrs("streamed");
  EXPECT_EQ(a.attr_mode, b.attr_mode);
  EXPECT_EQ(a.attr_uid, b.attr_uid);
  EXPECT_EQ(a.attr_gid, b.attr_gid);
  EXPECT_EQ(a.attr_mtime, b.attr_mtime);

  // A move between connections deletes the source after the copy.
  EXPECT_EQ(kFsFileOk, RenMov(Remote("snap"), Remote("moved", "c2"), true, false));
  EXPECT_TRUE(ReadFileBytes(Mounted("moved")) == data);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Mounted("snap").c_str()));

  // Links are copied as links, their text unchanged.
  uint32_t linkInode = 0;
  mfs::TUnixAttrs la;
  ASSERT_EQ(0, lib_.SymLink(LibInode(""), "lnk", "some/target", linkInode, la));
  EXPECT_EQ(kFsFileOk, RenMov(Remote("lnk"), Remote("lnk2", "c2"), false, false));
  const uint32_t copied = LibInode("lnk2");
  ASSERT_NE(0u, copied);
  EXPECT_EQ('l', LibAttrs("lnk2", false).attr_type);
  char text[64] = {};
  ASSERT_EQ(0, lib_.ReadLink(copied, text, sizeof text));
  EXPECT_STREQ("some/target", text);

  // A rename inside one connection, into a folder reached through a link.
  ASSERT_TRUE(CreateDirectoryW(Mounted("real").c_str(), nullptr));
  ASSERT_EQ(0, lib_.SymLink(LibInode(""), "via", "real", linkInode, la));
  EXPECT_EQ(kFsFileOk, RenMov(Remote("streamed"), Remote("via\\renamed"), true, false));
  EXPECT_TRUE(ReadFileBytes(Mounted("real\\renamed")) == data);
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// An upload into a folder reached through a symbolic link lands in the linked folder.
TEST_F(TransferCluster, UploadIntoAFolderReachedThroughALink) {
  Robot robot;
  ASSERT_TRUE(CreateDirectoryW(Mounted("real").c_str(), nullptr));
  uint32_t inode = 0;
  mfs::TUnixAttrs la;
  ASSERT_EQ(0, lib_.SymLink(LibInode(""), "via", "real", inode, la));
  ASSERT_TRUE(WriteFileBytes(Local("x"), "through a link"));
  EXPECT_EQ(kFsFileOk, Put(Local("x"), Remote("via\\x"), 0));
  EXPECT_EQ("through a link", ReadFileBytes(Mounted("real\\x")));
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The same file under two connection names (or one name twice) is never replaced by itself.
TEST_F(TransferCluster, SameFileIsRefused) {
  Robot robot;
  ASSERT_TRUE(WriteMounted("same", "precious"));
  EXPECT_EQ(kFsFileNotSupported, RenMov(Remote("same"), Remote("same", "c2"), false, true));
  EXPECT_EQ(kFsFileNotSupported, RenMov(Remote("same"), Remote("same", "c2"), true, true));
  EXPECT_EQ(kFsFileNotSupported, RenMov(Remote("same"), Remote("same"), true, true));
  EXPECT_EQ("precious", ReadFileBytes(Mounted("same")));
  // Without overwrite an existing target is only reported.
  EXPECT_EQ(kFsFileExists, RenMov(Remote("same"), Remote("same", "c2"), false, false));
  // The same master reached by another address (p: a relay on 127.0.0.1 in front of it).
  const uint32_t inode = LibInode("same");
  EXPECT_EQ(kFsFileNotSupported, RenMov(Remote("same"), Remote("same", "p"), true, true));
  EXPECT_EQ(kFsFileNotSupported, RenMov(Remote("same", "p"), Remote("same"), false, true));
  EXPECT_EQ("precious", ReadFileBytes(Mounted("same")));
  EXPECT_EQ(inode, LibInode("same")) << "the file was replaced by a copy of itself";
  EXPECT_EQ(std::vector<std::wstring>{L"same"}, FolderNames());
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// Overwrite between remote paths: the old target stays until the new data is complete.
TEST_F(TransferCluster, RemoteOverwriteReplacesOnlyWhenComplete) {
  Robot robot;
  ASSERT_TRUE(WriteMounted("a", "new contents"));
  ASSERT_TRUE(WriteMounted("b", "old"));
  host_->Script().AbortAtProgressCall(1);
  EXPECT_EQ(kFsFileUserAbort, RenMov(Remote("a"), Remote("b", "c2"), false, true));
  EXPECT_EQ("old", ReadFileBytes(Mounted("b")));
  EXPECT_EQ(2u, FolderNames().size());
  host_->Script().Clear();
  EXPECT_EQ(kFsFileOk, RenMov(Remote("a"), Remote("b", "c2"), false, true));
  EXPECT_EQ("new contents", ReadFileBytes(Mounted("b")));
  EXPECT_EQ(kFsFileOk, RenMov(Remote("a"), Remote("b"), false, true));  // snapshot over it
  EXPECT_EQ(kFsFileOk, RenMov(Remote("a"), Remote("b"), true, true));   // rename over it
  EXPECT_EQ("new contents", ReadFileBytes(Mounted("b")));
  EXPECT_EQ(1u, FolderNames().size());
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// Overwrite onto a folder, by every route between remote paths: refused before anything
// moves, with the box the master gives to removing a folder as a file; the folder, what it
// holds and the source stay as they were.
TEST_F(TransferCluster, OverwriteOntoAFolderIsRefused) {
  const std::string data = PatternData(1048576 + 7, 5);
  ASSERT_TRUE(WriteMounted("src", data));
  ASSERT_TRUE(CreateDirectoryW(Mounted("empty").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Mounted("full").c_str(), nullptr));
  ASSERT_TRUE(WriteMounted("full\\inside", "kept"));
  const std::vector<std::wstring> before = FolderNames();
  struct Route {
    const char* what;
    const char* conn;
    bool move;
  };
  const Route routes[] = {{"copy between connections", "c2", false},
                          {"copy inside one connection", "c", false},
                          {"move inside one connection", "c", true},
                          {"move between connections", "c2", true}};
  for (const Route& r : routes) {
    for (const char* folder : {"empty", "full"}) {
      SCOPED_TRACE(std::string(r.what) + " onto " + folder);
      host_->Script().Clear();
      Robot robot(30000, false);
      robot.Expect(RobotStep::Box(L"MooseFS - error", L"Error MooseFS: Operation not permitted"));
      robot.Start();
      EXPECT_EQ(kFsFileNotSupported, RenMov(Remote("src"), Remote(folder, r.conn), r.move, true));
      EXPECT_TRUE(robot.Finish()) << robot.Report();
      EXPECT_TRUE(Percents().empty()) << "data moved before the refusal";
      EXPECT_EQ('d', LibAttrs(folder, false).attr_type);
      EXPECT_EQ(before, FolderNames());
      EXPECT_EQ((std::vector<std::wstring>{L"inside"}), Names(Mounted("full")));
      EXPECT_EQ("kept", ReadFileBytes(Mounted("full\\inside")));
      EXPECT_TRUE(Names(Mounted("empty")).empty());
      EXPECT_TRUE(ReadFileBytes(Mounted("src")) == data);
      if (HasFailure()) return;  // the folder is gone: the cases after would only say so
    }
  }
}

// A trash entry comes back when it is moved into the trash folder's "undel" entry.
TEST_F(TransferCluster, TrashEntryIsRestoredByAMoveIntoUndel) {
  Robot robot;
  const std::string name = folder_ + "-undel";
  uint32_t inode = 0;
  mfs::TUnixAttrs a;
  ASSERT_EQ(0, lib_.MkNod(1, name, 'f', 0644, 0, inode, a));
  ASSERT_EQ(0, lib_.Unlink(1, name));
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X|", inode);
  const std::wstring entry = Widen(hex + name);
  EXPECT_EQ(kFsFileOk, RenMov(L"\\m\\trash\\" + entry, L"\\m\\trash\\undel\\" + entry, true, false));
  uint32_t back = 0;
  EXPECT_EQ(0, lib_.Lookup(1, name, back, a));
  EXPECT_EQ(inode, back);
  // Any other move in a meta connection does nothing.
  EXPECT_EQ(kFsFileNotSupported, RenMov(L"\\m\\trash\\" + entry, L"\\m\\reserved\\x", true, false));
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The master link drops at the last write-end message of an upload. Once: the chunk is
// written again over the session registered anew and the upload ends whole (a move then
// deletes its source). At every try: a write error, no file under the name (the old one
// stays when it replaced one), and a move keeps its source.
TEST_F(TransferCluster, LinkLostAtTheLastCommit) {
  Robot robot(60000);
  ASSERT_NE(0, proxy_->port());
  const std::string data = PatternData(1048576 + 9, 13);
  constexpr uint32_t kWriteChunkEnd = 436;

  ASSERT_TRUE(WriteFileBytes(Local("src"), data));
  proxy_->CutAtNext(kWriteChunkEnd);
  EXPECT_EQ(kFsFileOk, Put(Local("src"), Remote("once", "p"), kFsCopyFlagMove));
  EXPECT_EQ(1, proxy_->cuts());
  EXPECT_TRUE(ReadFileBytes(Mounted("once")) == data) << "the upload did not end whole";
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Local("src").c_str())) << "the move kept its source";
  ASSERT_TRUE(WriteFileBytes(Local("src"), data));

  proxy_->CutEvery(kWriteChunkEnd);
  EXPECT_EQ(kFsFileWriteError, Put(Local("src"), Remote("cut", "p"), kFsCopyFlagMove));
  EXPECT_LT(2, proxy_->cuts()) << "the chunk was not tried again";
  EXPECT_TRUE(ReadFileBytes(Local("src")) == data) << "the move lost its source";
  EXPECT_EQ(std::vector<std::wstring>{L"once"}, FolderNames()) << "a file was left behind";

  ASSERT_TRUE(WriteMounted("old", "old contents"));
  EXPECT_EQ(kFsFileWriteError,
            Put(Local("src"), Remote("old", "p"), kFsCopyFlagMove | kFsCopyFlagOverwrite));
  EXPECT_EQ("old contents", ReadFileBytes(Mounted("old")));
  EXPECT_EQ(2u, FolderNames().size());
  EXPECT_TRUE(ReadFileBytes(Local("src")) == data);
  proxy_->CutAtNext(0xFFFFFFFFu);
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The master link drops once just before the step that gives a whole copy its name (the
// rename over the old file, the link of a new file's name), as when the master restarts: the
// session registers anew, the names show the step was not made, and it is made again. The
// call succeeds, the name holds the new data, no temporary is left, and a move deletes its
// source.
TEST_F(TransferCluster, NamingStepLostOnceIsMadeAgain) {
  Robot robot(60000);
  ASSERT_NE(0, proxy_->port());
  const std::string data = PatternData(3 * 65536 + 7, 23);
  constexpr uint32_t kRename = 424, kLink = 426;
  struct Case {
    const char* what;
    bool copy;     // a move between connections, else an upload with the move flag
    bool replace;  // over an old "t"
    uint32_t cutAt;
  };
  const Case cases[] = {
      {"upload over a file", false, true, kRename},
      {"upload", false, false, kLink},
      {"copy over a file", true, true, kRename},
      {"copy", true, false, kLink},
  };
  int cuts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.copy ? WriteMounted("rsrc", data) : WriteFileBytes(Local("src"), data));
    if (c.replace) {
      ASSERT_TRUE(WriteMounted("t", "old contents"));
    }
    proxy_->CutAtNext(c.cutAt);
    const int r = c.copy ? RenMov(Remote("rsrc"), Remote("t", "p"), true, c.replace)
                         : Put(Local("src"), Remote("t", "p"),
                               kFsCopyFlagMove | (c.replace ? kFsCopyFlagOverwrite : 0));
    EXPECT_EQ(kFsFileOk, r);
    EXPECT_EQ(++cuts, proxy_->cuts());
    EXPECT_TRUE(ReadFileBytes(Mounted("t")) == data) << "the name does not hold the copy";
    EXPECT_EQ(std::vector<std::wstring>{L"t"}, FolderNames()) << "a source or a temporary stayed";
    if (!c.copy) {
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Local("src").c_str())) << "the move kept its source";
    }
    EXPECT_TRUE(DeleteFileW(Mounted("t").c_str()));
  }
  proxy_->CutAtNext(0xFFFFFFFFu);
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The copy is whole but the step that gives it the user's name fails at every try (the
// master link drops each time just before the rename over the old file, or the link of a
// new file's name), or the user aborts: a failure, the old file or the free name stays as it
// was, nothing else is left in the folder, and a move keeps its source.
TEST_F(TransferCluster, NamingStepLostOrAbortKeepsTargetAndSource) {
  Robot robot(60000);
  ASSERT_NE(0, proxy_->port());
  const std::string data = PatternData(3 * 65536 + 7, 19);
  ASSERT_TRUE(WriteFileBytes(Local("src"), data));
  ASSERT_TRUE(WriteMounted("rsrc", data));
  ASSERT_TRUE(WriteMounted("old", "old contents"));
  constexpr uint32_t kRename = 424, kLink = 426;
  struct Case {
    const char* what;
    bool copy;       // a move between connections, else an upload with the move flag
    bool replace;    // over "old"
    uint32_t cutAt;  // 0: the user aborts instead
    int result;
  };
  const Case cases[] = {
      {"upload over a file, rename lost", false, true, kRename, kFsFileWriteError},
      {"upload, link lost", false, false, kLink, kFsFileWriteError},
      {"copy over a file, rename lost", true, true, kRename, kFsFileWriteError},
      {"copy, link lost", true, false, kLink, kFsFileWriteError},
      {"copy, aborted", true, false, 0, kFsFileUserAbort},
  };
  int cuts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_->Script().Clear();
    if (c.cutAt != 0) {
      proxy_->CutEvery(c.cutAt);
    } else {
      host_->Script().AbortAtProgressCall(2);
    }
    const std::string target = c.replace ? "old" : "new";
    const int r = c.copy ? RenMov(Remote("rsrc"), Remote(target, "p"), true, c.replace)
                         : Put(Local("src"), Remote(target, "p"),
                               kFsCopyFlagMove | (c.replace ? kFsCopyFlagOverwrite : 0));
    EXPECT_EQ(c.result, r);
    if (c.cutAt != 0) {
      EXPECT_LT(cuts + 1, proxy_->cuts()) << "the naming was not tried again";
      cuts = proxy_->cuts();
      proxy_->CutAtNext(0xFFFFFFFFu);  // ends the cuts
    }
    EXPECT_EQ("old contents", ReadFileBytes(Mounted("old")));
    EXPECT_EQ(2u, FolderNames().size()) << "rsrc and old, nothing else";
    EXPECT_TRUE(ReadFileBytes(c.copy ? Mounted("rsrc") : Local("src")) == data)
        << "the move lost its source";
  }
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The master commands go through the cluster's request folder, as every other fault command
// of these tests does: the 32-bit leg's namespace cannot signal the daemons itself.
bool MasterScript(const std::string& args) { return mfs::test::RunClusterScript(args) == 0; }

// Whatever a master-loss test ends with, it leaves master A running for the tests after it.
struct MasterStartedAtTheEnd {
  ~MasterStartedAtTheEnd() { MasterScript("master-start"); }
};

// The same for a test that freezes master A.
struct MasterThawedAtTheEnd {
  ~MasterThawedAtTheEnd() { MasterScript("master-thaw"); }
};

// Master A killed now and started again `ms` later by a thread of its own, as a master that
// takes that long to come back; the destructor (or the next kill) waits for that start.
class MasterKilledForAWhile {
 public:
  ~MasterKilledForAWhile() { Join(); }
  bool Kill(uint32_t ms) {
    Join();
    const bool killed = MasterScript("master-kill");
    start_ = std::thread([ms] {
      Sleep(ms);
      MasterScript("master-start");
    });
    return killed;
  }

 private:
  void Join() {
    if (start_.joinable()) start_.join();
  }
  std::thread start_;
};

// The master is lost halfway through a copy into a new file (killed as in a crash, or
// stopped cleanly) and is back once the call has ended: the call fails, the name holds no
// file (a temporary may stay behind), and a move keeps its source. The copy between
// connections ends on its last look at the source's length, which finds no master: it says so.
TEST_F(TransferCluster, MasterLostHalfwayLeavesNoFileUnderTheName) {
  MFS_REQUIRE_CLUSTER_SCRIPT();
  Robot robot(120000);
  robot.Expect(RobotStep::Box(L"MooseFS - error", L"Can''t connect with serwer!"));
  const std::string data = PatternData(8 * 1048576 + 5, 17);
  ASSERT_TRUE(WriteFileBytes(Local("src"), data));
  ASSERT_TRUE(WriteMounted("rsrc", data));
  const MasterStartedAtTheEnd restart;
  struct Case {
    const char* fault;
    bool copy;  // between connections, else an upload
  };
  for (const Case& c : {Case{"master-kill", false}, Case{"master-kill", true},
                        Case{"master-stop", false}}) {
    const std::string name = std::string(c.copy ? "copy-" : "up-") + c.fault;
    SCOPED_TRACE(name);
    host_->Script().Clear();
    bool faulted = false;
    host_->Script().HoldAtPercent(50, [&] { faulted = MasterScript(c.fault); });
    const int r = c.copy ? RenMov(Remote("rsrc"), Remote(name, "c2"), true, false)
                         : Put(Local("src"), Remote(name), kFsCopyFlagMove);
    ASSERT_TRUE(MasterScript("master-start"));
    EXPECT_TRUE(faulted);
    EXPECT_NE(kFsFileOk, r);
    EXPECT_EQ(kMfsNoSuchFile, LookupAfterRestart(name)) << "a file is left under the name";
    EXPECT_TRUE((c.copy ? ReadFileBytes(Mounted("rsrc")) : ReadFileBytes(Local("src"))) == data)
        << "the move lost its source";
  }
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The master is killed halfway through a download of three chunks and started again 3 s
// later: the streams ask for the next chunk's location again until the master answers, and
// the file arrives whole.
TEST_F(TransferCluster, DownloadSurvivesAMasterKilledAndStartedAgain) {
  MFS_REQUIRE_CLUSTER_SCRIPT();
  Robot robot(120000);
  FaultWait(L"");
  const std::string data = PatternData(2 * 67108864 + 5, 29);
  ASSERT_TRUE(WriteMounted("f", data));
  const MasterStartedAtTheEnd restart;
  struct Joined {
    std::thread t;
    ~Joined() {
      if (t.joinable()) t.join();
    }
  } start;
  bool faulted = false;
  host_->Script().HoldAtPercent(30, [&] {
    faulted = MasterScript("master-kill");
    start.t = std::thread([] {
      Sleep(3000);
      MasterScript("master-start");
    });
  });
  EXPECT_EQ(kFsFileOk, Get(Remote("f"), Local("f"), 0));
  EXPECT_TRUE(faulted);
  EXPECT_TRUE(ReadFileBytes(Local("f")) == data) << "the download did not end whole";
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// Another client renames the source of a move away halfway and writes a new file under its
// name: the move deletes only what it copied, so the new file stays, the renamed source stays
// whole, and the copy is whole.
TEST_F(TransferCluster, AMoveKeepsWhatAnotherClientPutUnderTheSourceName) {
  Robot robot(60000);
  const std::string data = PatternData(3 * 1048576 + 5, 31);
  struct Case {
    const char* what;
    bool download;  // with the move flag, else a move between connections
  };
  for (const Case& c : {Case{"download", true}, Case{"move between connections", false}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteMounted("src", data));
    host_->Script().Clear();
    bool swapped = false;
    host_->Script().HoldAtPercent(50, [&] {
      swapped = MoveFileW(Mounted("src").c_str(), Mounted("away").c_str()) &&
                WriteMounted("src", "a new file");
    });
    const int r = c.download ? Get(Remote("src"), Local("dst"), kFsCopyFlagMove)
                             : RenMov(Remote("src"), Remote("dst", "c2"), true, false);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(kFsFileOk, r);
    EXPECT_EQ("a new file", ReadFileBytes(Mounted("src"))) << "the move deleted a file it never copied";
    EXPECT_TRUE(ReadFileBytes(Mounted("away")) == data) << "the renamed source changed";
    EXPECT_TRUE(ReadFileBytes(c.download ? Local("dst") : Mounted("dst")) == data) << "the copy is not whole";
    for (const char* n : {"src", "away", "dst"}) DeleteFileW(Mounted(n).c_str());
  }
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The link to the master drops just before the delete of a move's source (a relay in front
// of the master cuts it): the delete is asked again once the session is back and the move is
// done (0, the source gone, the copy whole).
TEST_F(TransferCluster, AMoveDeletesItsSourceOnceItsLinkIsBack) {
  Robot robot(60000);
  const std::string data = PatternData(1048576 + 5, 37);
  constexpr uint32_t kUnlink = 420;
  struct Case {
    const char* what;
    bool download;  // with the move flag, else a move between connections
  };
  for (const Case& c : {Case{"move between connections", false}, Case{"download", true}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteMounted("src", data));
    const int cuts = proxy_->cuts();
    proxy_->CutAtNext(kUnlink);
    const int r = c.download ? Get(Remote("src", "p"), Local("dst"), kFsCopyFlagMove)
                             : RenMov(Remote("src", "p"), Remote("dst", "c2"), true, false);
    EXPECT_EQ(cuts + 1, proxy_->cuts());
    EXPECT_EQ(kFsFileOk, r);
    EXPECT_EQ(kMfsNoSuchFile, LookupAfterRestart("src")) << "the move kept its source";
    EXPECT_TRUE(ReadFileBytes(c.download ? Local("dst") : Mounted("dst")) == data) << "the copy is not whole";
    DeleteFileW(Mounted("dst").c_str());
  }
  proxy_->CutAtNext(0xFFFFFFFFu);
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The master is killed when the copy of a download with the move flag is whole (100 %).
// Started again 3 s later: the delete waits for it and the move is done (0, the source
// gone). Not started again: the wait still reports that percent, and an abort there ends the
// call at once (5, the source kept; the copy, whose source could not be looked at once more,
// dropped).
TEST_F(TransferCluster, AMoveDeletesItsSourceOnceTheMasterIsBack) {
  MFS_REQUIRE_CLUSTER_SCRIPT();
  Robot robot(120000);
  FaultWait(L"");  // the master's start may take the test's short bound on a loaded machine
  const std::string data = PatternData(1048576 + 5, 37);
  const MasterStartedAtTheEnd restart;
  MasterKilledForAWhile fault;
  ASSERT_TRUE(WriteMounted("src", data));
  bool faulted = false;
  host_->Script().HoldAtPercent(100, [&] { faulted = fault.Kill(3000); });
  const int r = Get(Remote("src"), Local("dst"), kFsCopyFlagMove);
  EXPECT_TRUE(faulted);
  ASSERT_TRUE(MasterScript("master-start"));  // back whole, its chunk servers and space too
  EXPECT_EQ(kFsFileOk, r);
  EXPECT_EQ(kMfsNoSuchFile, LookupAfterRestart("src")) << "the move kept its source";
  EXPECT_TRUE(ReadFileBytes(Local("dst")) == data) << "the copy is not whole";

  // Aborted at the first report made while the master is away.
  ASSERT_TRUE(WriteMounted("src", data));
  host_->Script().Clear();
  bool killed = false;
  size_t held = 0;  // progress calls before the one at 100 %
  host_->Script().HoldAtPercent(100, [&] {
    held = host_->Script().Calls(CallbackCall::Progress).size();
    host_->Script().AbortAtProgressCall(int(held) + 2);
    killed = MasterScript("master-kill");
  });
  EXPECT_EQ(kFsFileUserAbort, Get(Remote("src"), Local("aborted"), kFsCopyFlagMove));
  EXPECT_TRUE(killed);
  const std::vector<int> seen = Percents();
  ASSERT_EQ(held + 2, seen.size());
  EXPECT_EQ(100, seen.back()) << "the wait reported another percent";
  // The abort came before the source's last look: a copy not known to be whole is dropped.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Local("aborted").c_str()))
      << "an aborted download kept a copy it could not check";
  ASSERT_TRUE(MasterScript("master-start"));
  EXPECT_EQ(0, LookupAfterRestart("src")) << "the aborted move deleted its source";
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// Two uploads of one name at once: the second starts and ends whole while the first holds
// its last progress report, so the first finds the name taken when it names its file. With
// overwrite the first, later one replaces the other (both were whole, the later wins);
// without, it ends as one whose name was taken (1). Either way no temporary name is left.
TEST_F(TransferCluster, TwoUploadsOfOneNameAtOnce) {
  Robot robot(60000);
  const std::string first = PatternData(3 * 65536 + 7, 41), second = PatternData(2 * 65536 + 3, 43);
  ASSERT_TRUE(WriteFileBytes(Local("first"), first));
  ASSERT_TRUE(WriteFileBytes(Local("second"), second));
  struct Case {
    const char* what;
    int flags;
    int result;  // of the first upload
  };
  for (const Case& c : {Case{"overwrite", kFsCopyFlagOverwrite, kFsFileOk}, Case{"no overwrite", 0, kFsFileExists}}) {
    SCOPED_TRACE(c.what);
    const std::string name = c.flags != 0 ? "over" : "kept";
    host_->Script().Clear();
    int other = -1;
    host_->Script().HoldAtPercent(100, [&] {
      std::wstring l = Local("second"), r = Remote(name);
      std::thread t([&] { other = put_(&l[0], &r[0], c.flags); });
      t.join();
    });
    EXPECT_EQ(c.result, Put(Local("first"), Remote(name), c.flags));
    EXPECT_EQ(kFsFileOk, other);
    EXPECT_TRUE(ReadFileBytes(Mounted(name)) == (c.result == kFsFileOk ? first : second))
        << "the name does not hold the upload that won";
  }
  std::vector<std::wstring> names = FolderNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::wstring>{L"kept", L"over"}), names) << "a temporary name was left";
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The master frozen (SIGSTOP) under a rename and under a copy inside one connection (a
// snapshot), and let go 4 s later: each waits it out, with the host's progress still called,
// and does what it was asked.
TEST_F(TransferCluster, RenameAndSnapshotWaitOutAFrozenMaster) {
  MFS_REQUIRE_CLUSTER_SCRIPT();
  Robot robot(120000);
  const std::string data = PatternData(70000, 31);
  for (const char* name : {"r0", "r", "s"}) ASSERT_TRUE(WriteMounted(name, data));
  const MasterThawedAtTheEnd thaw;
  // The session has reached its master before: one never reached fails at once.
  ASSERT_EQ(kFsFileOk, RenMov(Remote("r0"), Remote("r1"), true, false));
  // Frozen on another thread, let go 4 s later; the call starts once it is frozen.
  auto freezeForAWhile = [&](std::atomic<int>& state) {
    return std::thread([&state] {
      state = MasterScript("master-freeze") ? 1 : -1;
      Sleep(4000);
      MasterScript("master-thaw");
    });
  };
  struct Case {
    const char* from;
    const char* to;
    bool move;
  };
  for (const Case& k : {Case{"r", "r2", true}, Case{"s", "s2", false}}) {
    SCOPED_TRACE(k.to);
    host_->Script().Clear();
    std::atomic<int> frozen{0};
    std::thread freezer = freezeForAWhile(frozen);
    while (frozen == 0) Sleep(10);
    const ULONGLONG start = GetTickCount64();
    const int r = frozen == 1 ? RenMov(Remote(k.from), Remote(k.to), k.move, false) : -1;
    freezer.join();
    ASSERT_EQ(1, frozen.load());
    EXPECT_EQ(kFsFileOk, r);
    EXPECT_GE(GetTickCount64() - start, 3000u) << "the master was not waited for";
    EXPECT_LE(1u, Percents().size()) << "no progress while the master was away";
    EXPECT_EQ(kMfsNoSuchFile == LookupAfterRestart(k.from), k.move);
    EXPECT_TRUE(ReadFileBytes(Mounted(k.to)) == data);
  }
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The real master's answers lost through the relay (dropped with the link, or cut in half),
// each answer of the call in turn: a delete whose entry is gone succeeded, a rename whose
// target holds the source succeeded, and a download finds the file that is there.
TEST_F(TransferCluster, LostAnswersAreSettledByTheNames) {
  ASSERT_NE(0, proxy_->port());
  Robot robot(120000);
  auto del = host_->Export<TFsDeleteFileWFn>("FsDeleteFileW");
  ASSERT_TRUE(del);
  const std::string data = PatternData(100000, 37);
  ASSERT_TRUE(WriteMounted("f", data));
  // The relay's session registered first: the answers counted are those of each call.
  ASSERT_EQ(kFsFileOk, Get(Remote("f", "p"), Local("f0"), 0));
  using Loss = mfs::test::MasterProxy::Loss;
  int n = 0;
  for (Loss loss : {Loss::kDrop, Loss::kCut}) {
    for (int pass = 0; pass < 6; ++pass) {
      SCOPED_TRACE(std::to_string(int(loss)) + " after " + std::to_string(pass));
      const std::string a = "a" + std::to_string(++n), b = "b" + std::to_string(n);
      ASSERT_TRUE(WriteMounted(a, "x"));
      ASSERT_TRUE(WriteMounted(b + "d", "y"));
      // The rename: target check (folder, name), both folders, the source, the rename.
      proxy_->LoseAnswer(loss, pass);
      EXPECT_EQ(kFsFileOk, RenMov(Remote(a, "p"), Remote(b, "p"), true, false));
      proxy_->LoseNoAnswer();
      EXPECT_EQ(kMfsNoSuchFile, LookupAfterRestart(a));
      EXPECT_EQ("x", ReadFileBytes(Mounted(b)));
      if (pass < 2) {
        // The delete: the folder, the unlink.
        proxy_->LoseAnswer(loss, pass);
        std::wstring d = Remote(b + "d", "p");
        EXPECT_NE(0, host_->OnWorker([&] { return int(del(&d[0])); }));
        proxy_->LoseNoAnswer();
        EXPECT_EQ(kMfsNoSuchFile, LookupAfterRestart(b + "d"));
        // The download's look-ups: the folder, the name.
        proxy_->LoseAnswer(loss, pass);
        EXPECT_EQ(kFsFileOk, Get(Remote("f", "p"), Local("f" + std::to_string(n)), 0));
        proxy_->LoseNoAnswer();
        EXPECT_TRUE(ReadFileBytes(Local("f" + std::to_string(n))) == data);
      }
    }
  }
  EXPECT_LT(0, proxy_->lost());
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The progress calls from the one at index `from` on: how many, the longest time between two
// of them, and from the last to endMs.
struct CallGaps {
  uint64_t longestMs = 0;
  uint64_t afterLastMs = 0;
  size_t calls = 0;
};
CallGaps GapsFrom(const std::vector<CallbackCall>& calls, size_t from, uint64_t endMs) {
  CallGaps g;
  for (size_t i = from; i < calls.size(); ++i) {
    ++g.calls;
    if (i > from) g.longestMs = std::max(g.longestMs, calls[i].tickMs - calls[i - 1].tickMs);
  }
  if (calls.size() > from) g.afterLastMs = endMs - calls.back().tickMs;
  return g;
}

// The master is killed at the first progress call of an upload (one stream), a download (its
// second chunk needs the master) or a copy between connections, and stays down: while the
// call waits for it, the host is still called at least once a second, and an abort answered
// there 3.5 s after the kill ends the call within a second with 5. Once the master is back
// the name holds no file and the source is as it was.
TEST_F(TransferCluster, AbortWhileALostMasterIsWaitedOutEndsTheCallAtOnce) {
  MFS_REQUIRE_CLUSTER_SCRIPT();
  Robot robot(120000);
  FaultWait(L"");
  const std::string small = PatternData(150000, 31), large = PatternData(67108864 + 150000, 37);
  ASSERT_NO_FATAL_FAILURE(WriteMasterLossSources(small, large));
  const MasterStartedAtTheEnd restart;
  enum Kind { kUpload, kDownload, kCopy };
  for (Kind kind : {kUpload, kDownload, kCopy}) {
    const char* const names[] = {"upload", "download", "copy"};
    SCOPED_TRACE(names[kind]);
    // The session has reached its master in this process.
    host_->Script().Clear();
    ASSERT_EQ(kFsFileOk, Put(Local("src"), Remote("warm"), kFsCopyFlagOverwrite));
    host_->Script().Clear();
    bool faulted = false;
    uint64_t killedAt = 0;
    host_->Script().HoldAtPercent(0, [&] {
      faulted = MasterScript("master-kill");
      killedAt = GetTickCount64();
      host_->Script().AbortFromTick(killedAt + 3500);
    });
    const int r = kind == kUpload     ? Put(Local("src"), Remote("t"), 0)
                  : kind == kDownload ? Get(Remote("large"), Local("t"), kFsCopyFlagOverwrite)
                                      : RenMov(Remote("rsrc"), Remote("t", "c2"), false, false);
    const uint64_t end = GetTickCount64();
    const std::vector<CallbackCall> calls = host_->Script().Calls(CallbackCall::Progress);
    ASSERT_TRUE(MasterScript("master-start"));
    EXPECT_TRUE(faulted);
    EXPECT_EQ(kFsFileUserAbort, r) << "after " << (end - killedAt) << " ms";
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(kProgressAbort, calls.back().answer) << "no abort was asked while the master was waited out";
    const CallGaps g = GapsFrom(calls, 1, end);
    EXPECT_LE(g.longestMs, 1300u) << "the host was not called at least once a second";
    EXPECT_LE(g.afterLastMs, 1000u) << "the abort did not end the call within a second";
    if (HasFailure()) {
      for (const CallbackCall& c : host_->Script().Calls())
        std::printf("%llu %s %d %ls\n", (unsigned long long)(c.tickMs - killedAt),
                    c.kind == CallbackCall::Progress ? "progress" : "log", c.percent, c.first.c_str());
    }
    if (kind == kDownload) {
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Local("t").c_str())) << "a partial download stayed";
    } else {
      EXPECT_EQ(kMfsNoSuchFile, LookupAfterRestart("t")) << "a file is left under the name";
    }
    EXPECT_TRUE(ReadFileBytes(Local("src")) == small);
    EXPECT_TRUE(ReadFileBytes(Mounted("rsrc")) == small);
  }
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The master frozen (SIGSTOP) at the first progress call of an upload, a download of two
// chunks and a copy between connections: its connections are still taken by the kernel, but
// nothing answers on them. Let go 12 s later, each call waits it out and ends whole; an abort
// answered 3.5 s after the freeze ends the call within a second with 5 and nothing changed.
// Either way the host is called at least once a second while the master is frozen, the
// registrations tried on it meanwhile included.
TEST_F(TransferCluster, TransfersWaitOutAFrozenMasterReportingEverySecond) {
  MFS_REQUIRE_CLUSTER_SCRIPT();
  Robot robot(240000);
  FaultWait(L"");
  const std::string small = PatternData(150000, 53), large = PatternData(67108864 + 150000, 59);
  ASSERT_NO_FATAL_FAILURE(WriteMasterLossSources(small, large));
  const MasterThawedAtTheEnd thaw;
  enum Kind { kUpload, kDownload, kCopy };
  for (Kind kind : {kUpload, kDownload, kCopy}) {
    for (bool abort : {false, true}) {
      const char* const names[] = {"upload", "download", "copy"};
      SCOPED_TRACE(std::string(names[kind]) + (abort ? ", aborted" : ", let go"));
      // The sessions have reached their masters in this process.
      host_->Script().Clear();
      ASSERT_EQ(kFsFileOk, Put(Local("src"), Remote("warm"), kFsCopyFlagOverwrite));
      ASSERT_EQ(kFsFileOk, Get(Remote("warm", "c2"), Local("warm"), kFsCopyFlagOverwrite));
      host_->Script().Clear();
      std::atomic<bool> frozen{false};
      std::atomic<uint64_t> frozenAt{0}, thawedAt{0};
      std::thread thawer;
      host_->Script().HoldAtPercent(0, [&] {
        if (!MasterScript("master-freeze")) return;
        frozenAt = GetTickCount64();
        frozen = true;
        if (abort) {
          host_->Script().AbortFromTick(frozenAt + 3500);
          return;
        }
        thawer = std::thread([&] {
          Sleep(12000);
          MasterScript("master-thaw");
          thawedAt = GetTickCount64();
        });
      });
      const std::string name = std::string("t-") + names[kind] + (abort ? "-a" : "");
      const int r = kind == kUpload     ? Put(Local("src"), Remote(name), 0)
                    : kind == kDownload ? Get(Remote("large"), Local(name), 0)
                                        : RenMov(Remote("rsrc"), Remote(name, "c2"), false, false);
      const uint64_t end = GetTickCount64();
      const std::vector<CallbackCall> calls = host_->Script().Calls(CallbackCall::Progress);
      if (thawer.joinable()) thawer.join();
      ASSERT_TRUE(MasterScript("master-thaw"));
      if (thawedAt == 0) thawedAt = GetTickCount64();
      ASSERT_TRUE(frozen.load());
      // The longest silence while frozen: from the freeze to the first call after it, between
      // calls, and from the last to the thaw or the end of the call.
      const uint64_t until = std::min<uint64_t>(end, thawedAt);
      uint64_t silent = 0, last = frozenAt;
      size_t during = 0;
      for (const CallbackCall& c : calls) {
        if (c.tickMs < frozenAt || c.tickMs > until) continue;
        silent = std::max(silent, c.tickMs - last);
        last = c.tickMs;
        ++during;
      }
      silent = std::max(silent, until - last);
      std::printf("%s%s: result %d %llu ms after the freeze, %zu progress calls while frozen, longest silence %llu ms\n",
                  names[kind], abort ? " (aborted)" : "", r, (unsigned long long)(end - frozenAt), during,
                  (unsigned long long)silent);
      EXPECT_LE(silent, 1500u) << "the host was not called at least once a second while the master was frozen";
      if (HasFailure()) {
        for (const CallbackCall& c : host_->Script().Calls())
          std::printf("%lld %s %d %ls\n", (long long)(c.tickMs - frozenAt),
                      c.kind == CallbackCall::Progress ? "progress" : "log", c.percent, c.first.c_str());
      }
      if (abort) {
        EXPECT_EQ(kFsFileUserAbort, r) << "after " << (end - frozenAt) << " ms";
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(kProgressAbort, calls.back().answer) << "no abort was asked while the master was frozen";
        EXPECT_LE(end - calls.back().tickMs, 1500u) << "the abort did not end the call within about a second";
        if (kind == kDownload) {
          EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Local(name).c_str())) << "a partial download stayed";
        } else {
          EXPECT_EQ(kMfsNoSuchFile, LookupAfterRestart(name)) << "a file is left under the name";
        }
      } else {
        EXPECT_EQ(kFsFileOk, r) << "after " << (end - frozenAt) << " ms";
        EXPECT_GE(end - frozenAt, 10000u) << "the master was not waited for";
        if (kind == kDownload) {
          EXPECT_TRUE(ReadFileBytes(Local(name)) == large) << "the download did not end whole";
        } else {
          EXPECT_EQ(0, LookupAfterRestart(name));
          EXPECT_TRUE(ReadFileBytes(Mounted(name)) == small) << "the copy did not end whole";
        }
      }
      EXPECT_TRUE(ReadFileBytes(Local("src")) == small);
      EXPECT_TRUE(ReadFileBytes(Mounted("rsrc")) == small);
    }
  }
  // No temporary name is left behind.
  for (int i = 0; i < 100; ++i) {
    std::vector<std::wstring> names = FolderNames();
    if (std::none_of(names.begin(), names.end(), [](const std::wstring& n) { return n.rfind(L".~dolmen-", 0) == 0; }))
      break;
    Sleep(200);
  }
  std::vector<std::wstring> left = FolderNames();
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::wstring& n) { return n.rfind(L".~dolmen-", 0) == 0; }))
      << "a temporary name was left";
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The master is killed at the first progress call and started again 20 s later: an upload, a
// copy between connections (whose reads need the master too) and a download of a file of two
// chunks all wait for it within the one bound, report at least once a second meanwhile, and
// end whole.
TEST_F(TransferCluster, TransfersSurviveAMasterThatTakesTwentySecondsToComeBack) {
  MFS_REQUIRE_CLUSTER_SCRIPT();
  Robot robot(180000);
  FaultWait(L"");
  const std::string small = PatternData(150000, 41), large = PatternData(67108864 + 150000, 43);
  ASSERT_NO_FATAL_FAILURE(WriteMasterLossSources(small, large));
  const MasterStartedAtTheEnd restart;
  MasterKilledForAWhile fault;
  enum Kind { kUpload, kCopy, kDownload };
  for (Kind kind : {kUpload, kCopy, kDownload}) {
    const char* const names[] = {"upload", "copy", "download"};
    SCOPED_TRACE(names[kind]);
    ASSERT_EQ(kFsFileOk, Put(Local("src"), Remote("warm"), kFsCopyFlagOverwrite));
    host_->Script().Clear();
    bool faulted = false;
    uint64_t killedAt = 0;
    host_->Script().HoldAtPercent(0, [&] {
      faulted = fault.Kill(20000);
      killedAt = GetTickCount64();
    });
    const std::string name = std::string("t-") + names[kind];
    const int r = kind == kUpload ? Put(Local("src"), Remote(name), 0)
                  : kind == kCopy ? RenMov(Remote("rsrc"), Remote(name, "c2"), false, false)
                                  : Get(Remote("large"), Local(name), 0);
    const uint64_t end = GetTickCount64();
    EXPECT_TRUE(faulted);
    EXPECT_EQ(kFsFileOk, r) << "after " << (end - killedAt) << " ms";
    EXPECT_GE(end - killedAt, 15000u) << "the master was not waited for";
    const CallGaps g = GapsFrom(host_->Script().Calls(CallbackCall::Progress), 0, end);
    EXPECT_LE(g.longestMs, 1300u) << "the host was not called at least once a second";
    EXPECT_EQ(0, LookupAfterRestart("warm"));
    if (kind == kDownload) {
      EXPECT_TRUE(ReadFileBytes(Local(name)) == large) << "the download did not end whole";
    } else {
      EXPECT_TRUE(ReadFileBytes(Mounted(name)) == small) << "the copy did not end whole";
    }
  }
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// ---- A master lost while a chunk is being written ----

// Loopback held to 160 Mbit/s while it lives, so that a fault lands in the middle of a chunk.
// Through the cluster's request folder: the 32-bit leg's namespace cannot change the link.
struct SlowLoopback {
  bool on = mfs::test::RunClusterScript("lo-limit 160") == 0;
  ~SlowLoopback() { Off(); }
  void Off() {
    if (on) mfs::test::RunClusterScript("lo-unlimit");
    on = false;
  }
};

// The master is killed halfway through an upload of three chunks over an older file (every
// stream then has a chunk granted and not yet ended) and started again 10 s later: the chunks
// are asked for again once it is back, the call ends with 0 and the new file is whole under
// the name, with the host called at least once a second meanwhile.
TEST_F(TransferCluster, AnUploadSurvivesAMasterKilledWhileAChunkIsWritten) {
  MFS_REQUIRE_CLUSTER_SCRIPT();
  Robot robot(180000);
  FaultWait(L"");
  const std::string data = PatternData(150000000, 53), old = PatternData(300000, 59);
  ASSERT_TRUE(WriteFileBytes(Local("src"), data));
  ASSERT_TRUE(WriteMounted("t", old));
  const MasterStartedAtTheEnd restart;
  MasterKilledForAWhile fault;
  // The session has reached its master in this process.
  ASSERT_EQ(kFsFileOk, Put(Local("src"), Remote("warm"), 0));
  SlowLoopback slow;
  ASSERT_TRUE(slow.on);
  host_->Script().Clear();
  bool faulted = false;
  uint64_t killedAt = 0;
  host_->Script().HoldAtPercent(50, [&] {
    faulted = fault.Kill(10000);
    killedAt = GetTickCount64();
  });
  const int r = Put(Local("src"), Remote("t"), kFsCopyFlagOverwrite);
  const uint64_t end = GetTickCount64();
  slow.Off();
  const std::vector<CallbackCall> calls = host_->Script().Calls(CallbackCall::Progress);
  EXPECT_TRUE(faulted);
  EXPECT_EQ(kFsFileOk, r) << "after " << (end - killedAt) << " ms";
  ASSERT_FALSE(calls.empty());
  EXPECT_LT(calls.back().tickMs, end);
  size_t atKill = 0;
  while (atKill < calls.size() && calls[atKill].tickMs < killedAt) ++atKill;
  EXPECT_LT(calls[atKill > 0 ? atKill - 1 : 0].percent, 100) << "the fault did not land while the data went out";
  const CallGaps g = GapsFrom(calls, atKill, end);
  std::printf("ended %llu ms after the kill (result %d), longest progress gap %llu ms\n",
              (unsigned long long)(end - killedAt), r, (unsigned long long)g.longestMs);
  EXPECT_LE(g.longestMs, 1300u) << "the host was not called at least once a second";
  EXPECT_EQ(0, LookupAfterRestart("t"));
  EXPECT_TRUE(ReadFileBytes(Mounted("t")) == data) << "the new file is not whole under the name";
  std::vector<std::wstring> names = FolderNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::wstring>{L"t", L"warm"}), names) << "a temporary name was left";
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The master's answer to the second chunk's grant of a two-chunk upload or copy between
// connections over an older file is lost through the relay (dropped with the link, cut in half,
// or one byte short), the master answering again at once. The master holds that chunk for
// the grant it made, and no new ask of it goes through before its own time-out: the call still
// ends well within the wait's bound with 0, the new file whole under the name and no
// temporary name left.
TEST_F(TransferCluster, AChunkGrantWhoseAnswerWasLostEndsWhole) {
  ASSERT_NE(0, proxy_->port());
  Robot robot(180000);
  FaultWait(L"");
  constexpr uint32_t kWriteChunkAnswer = 435;
  const std::string data = PatternData(67108864 + 150000, 71), old = PatternData(300000, 73);
  ASSERT_TRUE(WriteFileBytes(Local("src"), data));
  ASSERT_TRUE(WriteMounted("rsrc", data));
  // The relay's session has registered.
  ASSERT_EQ(kFsFileOk, Put(Local("src"), Remote("warm", "p"), 0));
  using Loss = mfs::test::MasterProxy::Loss;
  int n = 0;
  for (Loss loss : {Loss::kDrop, Loss::kCut, Loss::kShort}) {
    for (bool copy : {false, true}) {
      const std::string name = "t" + std::to_string(++n);
      SCOPED_TRACE(name + (copy ? " copy" : " upload") + ", loss " + std::to_string(int(loss)));
      ASSERT_TRUE(WriteMounted(name, old));
      const int lost = proxy_->lost();
      proxy_->LoseAnswerOfType(kWriteChunkAnswer, loss, 1);
      const uint64_t start = GetTickCount64();
      const int r = copy ? RenMov(Remote("rsrc"), Remote(name, "p"), false, true)
                         : Put(Local("src"), Remote(name, "p"), kFsCopyFlagOverwrite);
      const uint64_t took = GetTickCount64() - start;
      proxy_->LoseNoAnswer();
      std::printf("%s: result %d after %llu ms\n", name.c_str(), r, (unsigned long long)took);
      EXPECT_EQ(lost + 1, proxy_->lost()) << "no grant's answer was lost";
      EXPECT_EQ(kFsFileOk, r) << "after " << took << " ms";
      EXPECT_LT(took, 30000u) << "the held chunk was waited for";
      EXPECT_EQ(0, LookupAfterRestart(name));
      EXPECT_TRUE(ReadFileBytes(Mounted(name)) == data) << "the new file is not whole under the name";
    }
  }
  // A temporary given up goes once the master answers (at once here, or by the session's
  // clean-up).
  std::vector<std::wstring> want = {L"rsrc", L"warm"}, names;
  for (int i = 1; i <= n; ++i) want.push_back(L"t" + std::to_wstring(i));
  std::sort(want.begin(), want.end());
  for (int i = 0; i < 150 && names != want; ++i) {
    if (i > 0) Sleep(200);
    names = FolderNames();
    std::sort(names.begin(), names.end());
  }
  EXPECT_EQ(want, names) << "a temporary name was left";
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The master frozen (SIGSTOP) when an upload's data is all in (100 %), just before the naming,
// and let go later. Back within the wait's bound: the call ends with 0 and the file whole.
// Frozen past the bound: the call ends within the bound and a margin, failed, and the naming
// the master had queued and carries out at the thaw is undone once it answers again: the name
// never holds the file of a copy reported failed.
TEST_F(TransferCluster, AnUploadWaitsOutAFrozenMasterAtItsNaming) {
  MFS_REQUIRE_CLUSTER_SCRIPT();
  Robot robot(240000);
  const std::string data = PatternData(3 * 1048576 + 5, 67);
  ASSERT_TRUE(WriteFileBytes(Local("src"), data));
  const MasterThawedAtTheEnd thaw;
  struct Case {
    const char* name;
    const wchar_t* wait;  // the plug-in's wait: first pause, longest pause, bound (ms)
    uint32_t frozenMs;
    uint32_t boundMs;
  };
  for (const Case& k : {Case{"back", L"250,4000,60000", 6000, 60000}, Case{"gone", L"250,2000,8000", 40000, 8000}}) {
    SCOPED_TRACE(k.name);
    FaultWait(k.wait);
    // The session has reached its master in this process.
    ASSERT_EQ(kFsFileOk, Put(Local("src"), Remote("warm"), kFsCopyFlagOverwrite));
    host_->Script().Clear();
    std::atomic<bool> frozen{false};
    std::thread thawer;
    uint64_t frozenAt = 0;
    host_->Script().HoldAtPercent(100, [&] {
      if (!MasterScript("master-freeze")) return;
      frozenAt = GetTickCount64();
      frozen = true;
      thawer = std::thread([ms = k.frozenMs] {
        Sleep(ms);
        MasterScript("master-thaw");
      });
    });
    const int r = Put(Local("src"), Remote(k.name), 0);
    const uint64_t end = GetTickCount64();
    const std::vector<CallbackCall> calls = host_->Script().Calls(CallbackCall::Progress);
    if (thawer.joinable()) thawer.join();
    ASSERT_TRUE(frozen.load());
    size_t atFreeze = 0;
    while (atFreeze < calls.size() && calls[atFreeze].tickMs < frozenAt) ++atFreeze;
    // The longest silence from the freeze to the end of the call.
    const CallGaps g = GapsFrom(calls, atFreeze, end);
    uint64_t silent = std::max(g.longestMs, g.calls > 0 ? g.afterLastMs : end - frozenAt);
    if (g.calls > 0) silent = std::max(silent, calls[atFreeze].tickMs - frozenAt);
    std::printf("%s: result %d %llu ms after the freeze, %zu progress calls, longest silence %llu ms\n", k.name,
                r, (unsigned long long)(end - frozenAt), g.calls, (unsigned long long)silent);
    if (k.frozenMs < k.boundMs) {
      // A request's wait reports every quarter second; a registration tried on the frozen
      // master in between is not a request and takes up to its own time-outs.
      EXPECT_LE(silent, 4000u) << "the host was not called while the master was frozen";
      EXPECT_EQ(kFsFileOk, r);
      EXPECT_TRUE(ReadFileBytes(Mounted(k.name)) == data) << "the file is not whole under the name";
      continue;
    }
    EXPECT_NE(kFsFileOk, r);
    // Back: another call on the connection (a download, which needs no space while the chunk
    // servers tell theirs again) brings the session back and its clean-up runs; the name must
    // not hold the file.
    ASSERT_EQ(0, LookupAfterRestart("warm"));
    ASSERT_EQ(kFsFileOk, Get(Remote("warm"), Local("warm"), kFsCopyFlagOverwrite));
    bool clean = false;
    for (int i = 0; i < 150 && !clean; ++i) {
      if (i > 0) Sleep(200);
      std::vector<std::wstring> names = FolderNames();
      clean = std::find(names.begin(), names.end(), Widen(k.name)) == names.end() &&
              std::none_of(names.begin(), names.end(), [](const std::wstring& n) { return n.rfind(L".~dolmen-", 0) == 0; });
    }
    EXPECT_TRUE(clean) << "a failed copy left its file under the name or its temporary name";
  }
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// An upload begun while a master this process had reached is down (killed, started again
// 5 s later) waits for it instead of failing with the can't-connect box; a connection whose
// master was never reached (nothing listens at its port) still fails at once with that box.
TEST_F(TransferCluster, AnUploadBegunWhileTheMasterRestartsWaitsForIt) {
  MFS_REQUIRE_CLUSTER_SCRIPT();
  FaultWait(L"");
  const std::string small = PatternData(150000, 47);
  ASSERT_TRUE(WriteFileBytes(Local("src"), small));
  const MasterStartedAtTheEnd restart;
  {
    Robot robot(60000);
    ASSERT_EQ(kFsFileOk, Put(Local("src"), Remote("warm"), 0));
    MasterKilledForAWhile fault;
    ASSERT_TRUE(fault.Kill(5000));
    host_->Script().Clear();
    const uint64_t start = GetTickCount64();
    EXPECT_EQ(kFsFileOk, Put(Local("src"), Remote("during"), 0));
    const CallGaps g = GapsFrom(host_->Script().Calls(CallbackCall::Progress), 0, GetTickCount64());
    EXPECT_LE(g.longestMs, 1300u) << "the host was not called at least once a second";
    EXPECT_GE(g.calls, 3u);
    EXPECT_GE(GetTickCount64() - start, 3000u);
    EXPECT_TRUE(ReadFileBytes(Mounted("during")) == small);
    EXPECT_TRUE(robot.Finish()) << robot.Report();
  }
  {
    // A port nothing listens at: a socket bound and closed again.
    uint16_t port = 0;
    mfs::TSocket s = mfs::TcpListen(0x7F000001, 0, 1, &port);
    ASSERT_NE(mfs::INVALID_SOCK, s);
    mfs::TcpClose(s, 0);
    const std::wstring ini = dir_.File(L"moosefs.ini");
    ASSERT_TRUE(WriteFileBytes(ini, ReadFileBytes(ini) + "[w]\r\nhost=127.0.0.1\r\nport=" + std::to_string(port) + "\r\n"));
    Robot robot(20000, false);
    robot.Expect(RobotStep::Box(L"MooseFS - error", L"Can''t connect with serwer!"));
    robot.Start();
    const uint64_t start = GetTickCount64();
    EXPECT_EQ(kFsFileWriteError, Put(Local("src"), Remote("never", "w"), 0));
    EXPECT_LT(GetTickCount64() - start, 10000u) << "a master never reached was waited for";
    EXPECT_TRUE(robot.Finish()) << robot.Report();
  }
}

}  // namespace
}  // namespace testhost
