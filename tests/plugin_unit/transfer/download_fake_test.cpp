// The download's own chunk loop against a fake master and fake chunk servers: a refused
// server and one that fails halfway hand over to the next at the same offset, holes come as
// zeros without a server, no failure touches an existing local file, the remote open comes
// before any local file is made, and an old local file that may not be replaced is refused
// before anything is read.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fake_chunkserver.h"
#include "fake_file_master.h"
#include "fake_master.h"
#include "fake_namespace.h"
#include "file_data_rig.h"
#include "frame/pool.h"
#include "frame/state.h"
#include "frame/wfx_api.h"
#include "host_settings.h"
#include "plugin_host.h"
#include "robot.h"
#include "session/mfs_fuse_msgs.h"

namespace dolmen {
namespace {

using mfs::test::BytesBuilder;
using mfs::test::CsBytes;
using mfs::test::CsFault;
using mfs::test::FakeChunkServer;
using mfs::test::FakeFileMaster;
using mfs::test::FakeMaster;
using mfs::test::FakeMsg;
using mfs::test::FakeNamespace;
using mfs::test::FakeReply;

constexpr uint64_t kChunkId = 0x5000;

class DownloadFake : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeClients();
    previousIni_ = ConnIniPath();
    fileInode_ = ns_.AddFile(1, "file", 0);
    master_ = std::make_unique<FakeMaster>(mfs::test::MasterHandler(
        mfs::test::FakeMasterConfig(), [this](const FakeMsg& m) { return Serve(m); }));
    ASSERT_TRUE(master_->ok());
    const std::u16string port = master_->portText();
    const std::wstring ini = dir_.Write(
        L"moosefs.ini", "[f]\r\nhost=127.0.0.1\r\nport=" + std::string(port.begin(), port.end()) + "\r\n");
    SetConnIniPath(std::u16string(ini.begin(), ini.end()));
  }
  void TearDown() override {
    FreeClients();
    SetConnIniPath(previousIni_);
  }

  FakeReply Serve(const FakeMsg& m) {
    if (m.type == mfs::CLTOMA_FUSE_OPEN) {
      {
        std::lock_guard<std::mutex> g(lock_);
        namesAtOpen_.push_back(Names());
      }
      if (openStatus_ != 0) return FakeReply::Send(mfs::test::StatusAnswer(m, openStatus_));
      return FakeReply::Send(mfs::test::Answer(
          m, BytesBuilder().u8('f').u16(0644).u32(0).u32(0).u32(1).u32(2).u32(3).u32(1).u64(length_)));
    }
    if (m.type == mfs::CLTOMA_FUSE_READ_CHUNK) return files_.Handler()(m);
    if (m.type == mfs::CLTOMA_FUSE_GETATTR)  // the download's last look: as the open gave them
      return FakeReply::Send(mfs::test::Answer(
          m, BytesBuilder().u8('f').u16(0644).u32(0).u32(0).u32(1).u32(2).u32(3).u32(1).u64(length_)));
    if (m.type == mfs::CLTOMA_FUSE_LOOKUP && length_ != 0) {
      // The namespace knows the file with length 0; answer with the real length.
      FakeReply r = ns_.Handle(m);
      if (r.bytes.size() == 12 + 4 + 35) {
        const uint64_t l = length_;
        for (int i = 0; i < 8; ++i) r.bytes[r.bytes.size() - 1 - i] = uint8_t(l >> (8 * i));
      }
      return r;
    }
    return ns_.Handle(m);
  }

  void UseFile(const CsBytes& data, bool hole = false) {
    length_ = data.size();
    files_.SetLength(fileInode_, length_);
    if (!hole) {
      files_.SetChunk(fileInode_, 0, kChunkId);
      store_->Put(kChunkId, 0, data);
    }
  }
  // The files in the scratch folder, in the order the system lists them.
  std::vector<std::wstring> Names() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir_.Path() + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::vector<std::wstring>> NamesAtOpen() {
    std::lock_guard<std::mutex> g(lock_);
    return namesAtOpen_;
  }
  int Get(const std::wstring& local, int flags) {
    wchar_t remote[] = L"\\f\\file";
    std::wstring l = local;
    return FsGetFileW(remote, &l[0], flags, nullptr);
  }

  test::ScratchDir dir_;
  std::u16string previousIni_;
  FakeNamespace ns_;
  FakeFileMaster files_;
  std::shared_ptr<mfs::test::CsStore> store_ = std::make_shared<mfs::test::CsStore>();
  std::unique_ptr<FakeMaster> master_;
  uint32_t fileInode_ = 0;
  uint64_t length_ = 0;
  uint8_t openStatus_ = 0;
  std::mutex lock_;
  std::vector<std::vector<std::wstring>> namesAtOpen_;  // the folder as each open found it
};

TEST_F(DownloadFake, NextServerContinuesAtTheSameOffset) {
  mfs::test::CsIoTimeout patient(mfs::test::kPatientMs);
  FakeChunkServer halfway(store_), good(store_);
  ASSERT_TRUE(halfway.ok() && good.ok());
  // Events: piece, status, piece: the second piece breaks off, and so does every later one (on
  // a loaded machine the pause before it may pass for idle, and the read is then tried once
  // more on a fresh connection to the same server).
  halfway.SetFault(CsFault::kCloseMidMessage, 2, true);
  const mfs::host_rec refused{0x7F000001u, FakeChunkServer::UnusedPort()};
  files_.SetServers({refused, halfway.host(), good.host()});
  const CsBytes data = mfs::test::Pattern(3 * 65536 + 100, 4);
  UseFile(data);
  const std::wstring local = dir_.Path() + L"\\out";
  ASSERT_EQ(kFsFileOk, Get(local, 0));
  const std::string got = testhost::ReadFileBytes(local);
  EXPECT_TRUE(got == std::string(data.begin(), data.end()));
  // The piece the second server broke off is read again from the third at the same offset;
  // the third reads nothing twice.
  std::set<uint32_t> fromGood, fromHalfway;
  for (const auto& r : good.reads()) EXPECT_TRUE(fromGood.insert(r.offset).second) << r.offset;
  for (const auto& r : halfway.reads()) fromHalfway.insert(r.offset);
  EXPECT_TRUE(std::any_of(fromHalfway.begin(), fromHalfway.end(),
                          [&](uint32_t o) { return fromGood.count(o) != 0; }));
}

TEST_F(DownloadFake, HoleIsWrittenAsZerosWithoutAServer) {
  FakeChunkServer cs(store_);
  files_.SetServers({cs.host()});
  UseFile(CsBytes(100, 0), true);
  const std::wstring local = dir_.Path() + L"\\hole";
  ASSERT_EQ(kFsFileOk, Get(local, 0));
  EXPECT_EQ(std::string(100, '\0'), testhost::ReadFileBytes(local));
  EXPECT_EQ(0, cs.connections());
}

// A chunk no server holds, at every try: a read error; an existing local file is left as it
// was and no other file stays beside it, with or without the overwrite flag.
TEST_F(DownloadFake, FailureKeepsAnExistingLocalFile) {
  mfs::test::ChunkRetries quick(3);
  files_.SetServers({});
  UseFile(mfs::test::Pattern(1000, 5));
  const std::wstring fresh = dir_.Path() + L"\\fresh", old = dir_.Path() + L"\\old";
  EXPECT_EQ(kFsFileReadError, Get(fresh, 0));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(fresh.c_str()));
  ASSERT_TRUE(testhost::WriteFileBytes(old, "old bytes"));
  EXPECT_EQ(kFsFileReadError, Get(old, kFsCopyFlagOverwrite));
  EXPECT_EQ("old bytes", testhost::ReadFileBytes(old));
  EXPECT_EQ((std::vector<std::wstring>{L"moosefs.ini", L"old"}), Names());
}

// The access check comes before any local file is touched.
TEST_F(DownloadFake, RefusedOpenTouchesNoLocalFile) {
  TESTHOST_REQUIRE_DISPLAY();
  files_.SetServers({});
  UseFile(mfs::test::Pattern(1000, 6));
  openStatus_ = 1;
  const std::wstring old = dir_.Path() + L"\\old";
  ASSERT_TRUE(testhost::WriteFileBytes(old, "old bytes"));
  testhost::Robot robot;
  robot.Expect(testhost::RobotStep::Box(L"MooseFS - error", L"Can''t open source file!"));
  EXPECT_EQ(kFsFileReadError, Get(old, kFsCopyFlagOverwrite));
  EXPECT_TRUE(robot.Finish()) << robot.Report();
  EXPECT_EQ("old bytes", testhost::ReadFileBytes(old));
}

// The access check (the remote open) comes before any local file is made: when the master
// answers the open, the folder holds what it held before the call, whether the download
// makes a new file or replaces one (no temporary either).
TEST_F(DownloadFake, RemoteOpenComesBeforeAnyLocalFile) {
  FakeChunkServer cs(store_);
  ASSERT_TRUE(cs.ok());
  files_.SetServers({cs.host()});
  const CsBytes data = mfs::test::Pattern(70000, 7);
  UseFile(data);
  ASSERT_EQ(kFsFileOk, Get(dir_.Path() + L"\\fresh", 0));
  dir_.Write(L"old", "old bytes");
  ASSERT_EQ(kFsFileOk, Get(dir_.Path() + L"\\old", kFsCopyFlagOverwrite));
  EXPECT_TRUE(testhost::ReadFileBytes(dir_.Path() + L"\\old") == std::string(data.begin(), data.end()));
  const std::vector<std::vector<std::wstring>> seen = NamesAtOpen();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ((std::vector<std::wstring>{L"moosefs.ini"}), seen[0]);
  EXPECT_EQ((std::vector<std::wstring>{L"fresh", L"moosefs.ini", L"old"}), seen[1]);
}

// An old local file that a plain create over it would be refused for (read-only, hidden,
// system, held open by another program without sharing) is refused before anything moves:
// the box, a write error, the file as it was (bytes, attributes, time), no chunk asked for
// or read, and nothing left beside it.
TEST_F(DownloadFake, OldFileThatMayNotBeReplacedIsRefusedBeforeAnyRead) {
  TESTHOST_REQUIRE_DISPLAY();  // the error box
  FakeChunkServer cs(store_);
  ASSERT_TRUE(cs.ok());
  files_.SetServers({cs.host()});
  UseFile(mfs::test::Pattern(70000, 8));
  struct Case {
    const wchar_t* name;
    DWORD attrs;  // set on the old file
    bool held;    // open in "another program" that shares it not
  } cases[] = {
      {L"read-only", FILE_ATTRIBUTE_READONLY, false},
      {L"hidden", FILE_ATTRIBUTE_HIDDEN, false},
      {L"system", FILE_ATTRIBUTE_SYSTEM, false},
      {L"held", FILE_ATTRIBUTE_NORMAL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testhost::Narrow(c.name));
    const std::wstring old = dir_.Write(c.name, "old bytes");
    ASSERT_TRUE(SetFileAttributesW(old.c_str(), c.attrs));
    WIN32_FILE_ATTRIBUTE_DATA before;
    ASSERT_TRUE(GetFileAttributesExW(old.c_str(), GetFileExInfoStandard, &before));
    if (!c.held) {
      ASSERT_TRUE(before.dwFileAttributes & c.attrs) << "the system did not keep it";
    }
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.held) {
      held = CreateFileW(old.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, held);
    }
    files_.ClearRecords();
    cs.ClearRecords();
    testhost::Robot robot;
    robot.Expect(testhost::RobotStep::Box(L"MooseFS - error", L"Can''t create destination file!"));
    EXPECT_EQ(kFsFileWriteError, Get(old, kFsCopyFlagOverwrite));
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    WIN32_FILE_ATTRIBUTE_DATA after;
    ASSERT_TRUE(GetFileAttributesExW(old.c_str(), GetFileExInfoStandard, &after));
    EXPECT_EQ(before.dwFileAttributes, after.dwFileAttributes);
    EXPECT_EQ(0, CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime));
    EXPECT_EQ("old bytes", testhost::ReadFileBytes(old));
    // The first chunk's location comes with the open, in its round trip; nothing beyond it.
    EXPECT_LE(files_.Locations().size(), 1u) << "a chunk was asked for";
    EXPECT_TRUE(cs.reads().empty()) << "a chunk was read";
    std::vector<std::wstring> only{L"moosefs.ini", c.name};
    std::sort(only.begin(), only.end());
    EXPECT_EQ(only, Names());
    SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(old.c_str());
  }
}

}  // namespace
}  // namespace dolmen
