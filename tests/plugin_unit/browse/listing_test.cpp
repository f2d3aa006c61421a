// The listing exports against a fake master, with the robot watching for boxes (needs a
// display: run under xvfb-run): the root list, checked handles, folder entries (dots, names
// the host cannot take, a malformed rest), the lost master, the unreachable master, the meta
// view; and the attribute mapping on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "browse/find_record.h"
#include "browse/password_prompt.h"
#include "connections/conn_store.h"
#include "fake_master.h"
#include "frame/pool.h"
#include "frame/state.h"
#include "frame/texts.h"
#include "frame/wfx_api.h"
#include "host_settings.h"
#include "robot.h"
#include "session/mfs_fuse_msgs.h"

namespace dolmen {
namespace {

using mfs::test::Answer;
using mfs::test::Bytes;
using mfs::test::BytesBuilder;
using mfs::test::Cat;
using mfs::test::FakeMaster;
using mfs::test::FakeMasterConfig;
using mfs::test::FakeMsg;
using mfs::test::FakeReply;
using mfs::test::MasterHandler;
using test::HostSettings;
using test::ScratchDir;
using testhost::Robot;
using testhost::RobotStep;

const wchar_t kErrCaption[] = L"MooseFS - error";

struct Record {
  std::wstring name;
  DWORD attrs = 0;
  uint64_t size = 0;
  DWORD reserved0 = 0;
};

// A whole listing through the exports: the first record, then FsFindNextW until it fails.
struct Listing {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD firstError = 0;
  std::vector<Record> records;
  DWORD endError = 0;
};

Record ToRecord(const WIN32_FIND_DATAW& fd) {
  return Record{fd.cFileName, fd.dwFileAttributes,
                (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow, fd.dwReserved0};
}

Listing List(const std::wstring& path) {
  Listing l;
  WIN32_FIND_DATAW fd;
  std::memset(&fd, 0x55, sizeof fd);
  std::wstring p = path;
  l.handle = FsFindFirstW(p.data(), &fd);
  l.firstError = GetLastError();
  if (l.handle == INVALID_HANDLE_VALUE) return l;
  l.records.push_back(ToRecord(fd));
  while (FsFindNextW(l.handle, &fd) == kFsTrue) l.records.push_back(ToRecord(fd));
  l.endError = GetLastError();
  EXPECT_EQ(FsFindClose(l.handle), 0);
  return l;
}

std::vector<std::wstring> Names(const Listing& l) {
  std::vector<std::wstring> out;
  for (const Record& r : l.records) out.push_back(r.name);
  return out;
}

Bytes Attr(char type, uint16_t mode, uint32_t uid, uint32_t gid, uint64_t length) {
  return BytesBuilder().u8(uint8_t(type)).u16(mode).u32(uid).u32(gid).u32(10).u32(20).u32(30)
      .u32(1).u64(length);
}
Bytes DirEntry(const std::string& name, uint32_t inode, const Bytes& attr) {
  return Cat({BytesBuilder().u8(uint8_t(name.size())).str(name).u32(inode), attr});
}
Bytes FileEntry(const std::string& name, uint32_t inode) {
  return DirEntry(name, inode, Attr('f', 0644, 0, 0, 5));
}
Bytes TrashEntry(const std::string& name, uint32_t inode) {
  return BytesBuilder().u8(uint8_t(name.size())).str(name).u32(inode);
}

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESTHOST_REQUIRE_DISPLAY();
    ASSERT_TRUE(host_.Ok());
    FreeClients();
    previousIni_ = ConnIniPath();
    Language(false);
  }
  void TearDown() override {
    FreeClients();
    SetConnIniPath(previousIni_);
  }
  void Language(bool polish) { ASSERT_TRUE(host_.UseHostLanguage(dir_, polish)); }
  void UseIni(const std::string& content) {
    std::wstring ini = content.empty() ? dir_.Path() + L"\\missing.ini"
                                       : dir_.Write(L"moosefs.ini", content);
    SetConnIniPath(std::u16string(ini.begin(), ini.end()));
  }
  // moosefs.ini with the section "fake" aimed at the master (and these extra lines).
  void AimAt(const FakeMaster& m, const std::string& extra = "") {
    const std::u16string port = m.portText();
    UseIni("[fake]\r\nhost=127.0.0.1\r\nport=" + std::string(port.begin(), port.end()) +
           "\r\n" + extra);
  }
  HostSettings host_;
  ScratchDir dir_;
  std::u16string previousIni_;
};

// A master whose GETDIR answer is `listing` and whose LOOKUP fails.
FakeMaster::Handler DirMaster(std::function<Bytes()> listing) {
  return MasterHandler(FakeMasterConfig(), [listing](const FakeMsg& m) {
    if (m.type == mfs::CLTOMA_FUSE_GETDIR) return FakeReply::Send(Answer(m, listing()));
    return FakeReply::Send(mfs::test::StatusAnswer(m, 3));
  });
}

TEST_F(ListingTest, RootListsSectionsInFileOrderOrTheHints) {
  const std::string longName(260, 'n');
  UseIni("[zeta]\r\nhost=a\r\n[" + longName + "]\r\nhost=b\r\n[zeta\\sub]\r\nhost=d\r\n"
         "[alpha]\r\nhost=c\r\n[ZETA]\r\nhost=e\r\n[Alpha]\r\nhost=f\r\n");
  Robot robot;  // no box
  Listing l = List(L"\\");
  ASSERT_NE(l.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(l.firstError, 0u);
  EXPECT_EQ(Names(l), (std::vector<std::wstring>{L"zeta", L"alpha"}))
      << "too long, read by the host as a folder of zeta, or the same name but for case: skipped";
  for (const Record& r : l.records) {
    EXPECT_EQ(r.attrs, 0x400u);
    EXPECT_EQ(r.size, 0u);
  }
  EXPECT_EQ(l.endError, kFsNoMoreFiles);

  for (bool polish : {false, true}) {
    Language(polish);
    UseIni("");  // no file at all
    Listing h = List(L"\\");
    EXPECT_EQ(Names(h), polish ? (std::vector<std::wstring>{L"F7 - utwórz połączenie",
                                                            L"F8 - skasuj połączenie"})
                               : (std::vector<std::wstring>{L"F7 - new connection",
                                                            L"F8 - del connection"}));
    for (const Record& r : h.records) EXPECT_EQ(r.attrs, 0x400u);
  }
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// Handles the exports never gave, or gave and took back, end a listing and nothing else.
TEST_F(ListingTest, UnknownAndClosedHandlesFailQuietly) {
  UseIni("[a]\r\nhost=x\r\n");
  WIN32_FIND_DATAW fd = {};
  int local = 0;
  for (HANDLE h : {INVALID_HANDLE_VALUE, HANDLE(nullptr), HANDLE(&local)}) {
    SetLastError(0);
    EXPECT_EQ(FsFindNextW(h, &fd), kFsFalse);
    EXPECT_EQ(GetLastError(), kFsNoMoreFiles);
    EXPECT_EQ(FsFindClose(h), 0);
  }
  wchar_t root[] = L"\\";
  HANDLE h = FsFindFirstW(root, &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FsFindClose(h), 0);
  EXPECT_EQ(FsFindClose(h), 0) << "closed twice";
  SetLastError(0);
  EXPECT_EQ(FsFindNextW(h, &fd), kFsFalse);
  EXPECT_EQ(GetLastError(), kFsNoMoreFiles);
  // The ANSI pair only says there is nothing.
  char apath[] = "\\";
  WIN32_FIND_DATAA afd = {};
  SetLastError(0);
  EXPECT_EQ(FsFindFirst(apath, &afd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), kFsNoMoreFiles);
  SetLastError(0);
  EXPECT_EQ(FsFindNext(h, &afd), kFsFalse);
  EXPECT_EQ(GetLastError(), kFsNoMoreFiles);
  wchar_t noSlash[] = L"a";
  EXPECT_EQ(FsFindFirstW(noSlash, &fd), INVALID_HANDLE_VALUE);
}

// "." first; the master's own "." and ".." are not entries; names the host would split, or
// that do not fit, are left out, and so are names that are no UTF-8 (their U+FFFD form is
// another entry's name); the rest in the master's order.
TEST_F(ListingTest, FolderEntriesWithoutDotsAndUnlistableNames) {
  const Bytes listing = Cat({DirEntry(".", 1, Attr('d', 0755, 0, 0, 0)),
                             DirEntry("..", 1, Attr('d', 0755, 0, 0, 0)), FileEntry("a.txt", 5),
                             FileEntry("back\\slash", 6),
                             FileEntry("za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87", 7),
                             FileEntry("bad\xff.txt", 9), FileEntry("bad\xef\xbf\xbd.txt", 10),
                             FileEntry("\xc0\xaf", 11), FileEntry("\xed\xa0\x80", 12),
                             DirEntry("big", 8, Attr('f', 0600, 0, 0, 5000000000ull))});
  FakeMaster master(DirMaster([&] { return listing; }));
  ASSERT_TRUE(master.ok());
  AimAt(master);
  Robot robot;
  Listing l = List(L"\\fake\\");
  EXPECT_TRUE(robot.Finish()) << robot.Report();
  ASSERT_NE(l.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Names(l),
            (std::vector<std::wstring>{L".", L"a.txt", L"zażółć", L"bad\uFFFD.txt", L"big"}));
  ASSERT_EQ(l.records.size(), 5u);
  EXPECT_EQ(l.records[0].attrs, 0u);
  EXPECT_EQ(l.records[1].attrs, 0x20u);
  EXPECT_EQ(l.records[1].size, 5u);
  EXPECT_EQ(l.records[4].size, 5000000000ull);
  EXPECT_EQ(l.endError, kFsNoMoreFiles);
}

// A rest that cannot be decoded is reported after the entries before it: the folder is not
// shown as complete (in the meta view's trash, not even its undelete folder follows). A name
// holding a zero byte is such a rest.
// A listing that is not whole entries is asked again on a new registration; broken again,
// the box says so and no part of it is shown as the folder.
TEST_F(ListingTest, MalformedRestIsReportedNotCut) {
  struct Case {
    const char* what;
    std::u16string (*folder)();  // a folder of the meta view (named in the host's language)
    const char* ini;
    Bytes listing;
  };
  const Case cases[] = {
      {"truncated entry", nullptr, "", Cat({FileEntry("a", 5), Bytes{5, 'b', 'c'}})},
      {"zero byte in a name", nullptr, "",
       Cat({FileEntry("a", 5), FileEntry(std::string("b\0c", 3), 6), FileEntry("d", 7)})},
      {"truncated trash entry", TrashDirName, "meta=1\r\n",
       Cat({TrashEntry("a", 10), Bytes{5, 'b', 'c'}})},
      {"zero byte in a reserved name", ReservedDirName, "meta=1\r\n",
       Cat({TrashEntry("r", 12), TrashEntry(std::string("b\0c", 3), 13), TrashEntry("d", 14)})},
  };
  for (bool polish : {false, true}) {
    Language(polish);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (polish ? " (Polish)" : ""));
      FreeClients();
      int listings = 0;
      FakeMaster master(MasterHandler(FakeMasterConfig(), [&](const FakeMsg& m) {
        switch (m.type) {
          case mfs::CLTOMA_FUSE_GETDIR:
          case mfs::CLTOMA_FUSE_GETTRASH:
          case mfs::CLTOMA_FUSE_GETRESERVED:
            ++listings;
            return FakeReply::Send(Answer(m, c.listing));
          case mfs::CLTOMA_FUSE_GETDETACHEDATTR:
            return FakeReply::Send(Answer(m, Attr('f', 0644, 0, 0, 77)));
          default:
            return FakeReply::Send(mfs::test::StatusAnswer(m, 3));
        }
      }));
      ASSERT_TRUE(master.ok());
      AimAt(master, c.ini);
      Robot robot;
      robot.Expect(RobotStep::Box(polish ? L"MooseFS - wystąpił błąd" : kErrCaption,
                                  polish ? L"Błąd MooseFS: IO error" : L"Error MooseFS: IO error"));
      std::wstring path = L"\\fake";
      if (c.folder) {
        const std::u16string folder = c.folder();
        path += L"\\" + std::wstring(folder.begin(), folder.end());
      }
      Listing l = List(path);
      EXPECT_TRUE(robot.Finish()) << robot.Report();
      EXPECT_EQ(Names(l), (std::vector<std::wstring>{L"."}));
      EXPECT_EQ(l.endError, kFsNoMoreFiles);
      EXPECT_EQ(listings, 2);
    }
  }
}

// A listing answer whose last entry is cut short, by a single byte or more, is asked again:
// the folder shows all of its entries, without a box.
TEST_F(ListingTest, AListingCutShortIsAskedAgain) {
  const Bytes listing = Cat({FileEntry("a", 5), FileEntry("b", 6), FileEntry("c", 7)});
  for (size_t cut : {size_t(1), size_t(20)}) {
    SCOPED_TRACE(cut);
    FreeClients();
    int listings = 0;
    FakeMaster master(MasterHandler(FakeMasterConfig(), [&](const FakeMsg& m) {
      if (m.type != mfs::CLTOMA_FUSE_GETDIR) return FakeReply::Send(mfs::test::StatusAnswer(m, 3));
      const Bytes whole = Answer(m, listing);
      if (++listings > 1) return FakeReply::Send(whole);
      return FakeReply::Send(Answer(m, Bytes(listing.begin(), listing.end() - ptrdiff_t(cut))));
    }));
    ASSERT_TRUE(master.ok());
    AimAt(master);
    Robot robot;
    Listing l = List(L"\\fake");
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    EXPECT_EQ(Names(l), (std::vector<std::wstring>{L".", L"a", L"b", L"c"}));
    EXPECT_EQ(listings, 2);
  }
}

// The master drops the connection (a restart, an idle drop): the listing registers again and
// shows the folder, without a box. Lost again right after: the box says so.
TEST_F(ListingTest, LostMasterIsReconnectedOnceThenReported) {
  const Bytes listing = FileEntry("kept", 5);
  int getdirs = 0;
  int dropsLeft = 1;
  FakeMaster master(MasterHandler(FakeMasterConfig(), [&](const FakeMsg& m) {
    if (m.type != mfs::CLTOMA_FUSE_GETDIR) return FakeReply::Send(mfs::test::StatusAnswer(m, 3));
    ++getdirs;
    if (dropsLeft > 0) {
      --dropsLeft;
      return FakeReply::Close();
    }
    return FakeReply::Send(Answer(m, listing));
  }));
  ASSERT_TRUE(master.ok());
  AimAt(master);
  {
    Robot robot;
    Listing l = List(L"\\fake");
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    EXPECT_EQ(Names(l), (std::vector<std::wstring>{L".", L"kept"}));
    EXPECT_EQ(getdirs, 2);
  }
  dropsLeft = 2;
  {
    Robot robot;
    robot.Expect(RobotStep::Box(kErrCaption, L"Error MooseFS: Disconnected"));
    Listing l = List(L"\\fake");
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    EXPECT_EQ(Names(l), (std::vector<std::wstring>{L"."}));
    EXPECT_EQ(getdirs, 4);
  }
}

TEST_F(ListingTest, UnreachableMasterShowsTheBoxAndStillADot) {
  // A port nobody listens on (a freed ephemeral one may be taken by a test running beside).
  const uint16_t port = 1;
  for (bool polish : {false, true}) {
    SCOPED_TRACE(polish ? "Polish" : "English");
    Language(polish);
    FreeClients();
    UseIni("[down]\r\nhost=127.0.0.1\r\nport=" + std::to_string(port) + "\r\n");
    Robot robot(30000);  // the refused connect is waited out under Wine
    robot.Expect(RobotStep::Box(polish ? L"MooseFS - wystąpił błąd" : kErrCaption,
                                polish ? L"Błąd MooseFS: Can''t connect"
                                       : L"Error MooseFS: Can''t connect"));
    Listing l = List(L"\\down\\sub");
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    ASSERT_NE(l.handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Names(l), (std::vector<std::wstring>{L"."}));
  }
}

// The meta view: two folders at its root; the trash lists "XXXXXXXX|name" with the detached
// attributes, then the undelete folder; a name that does not fit behind the prefix, or is no
// UTF-8, is left out; a deeper path lists nothing.
TEST_F(ListingTest, MetaViewFoldersTrashAndUndelete) {
  const std::string tooLong(252, 'x');
  FakeMaster master(MasterHandler(FakeMasterConfig(), [&](const FakeMsg& m) {
    switch (m.type) {
      case mfs::CLTOMA_FUSE_GETTRASH:
        return FakeReply::Send(Answer(m, Cat({TrashEntry("a", 10), TrashEntry(tooLong, 11),
                                              TrashEntry("d|bad\xff", 13),
                                              TrashEntry("x|y", 0xFFFFFFFFu)})));
      case mfs::CLTOMA_FUSE_GETRESERVED:
        return FakeReply::Send(Answer(m, Cat({TrashEntry("r\xff", 14), TrashEntry("r", 12)})));
      case mfs::CLTOMA_FUSE_GETDETACHEDATTR:
        return FakeReply::Send(Answer(m, Attr('f', 0644, 0, 0, 77)));
      default:
        return FakeReply::Send(mfs::test::StatusAnswer(m, 3));
    }
  }));
  ASSERT_TRUE(master.ok());
  AimAt(master, "meta=1\r\n");
  Robot robot;
  Listing root = List(L"\\fake");
  EXPECT_EQ(Names(root), (std::vector<std::wstring>{L".", L"reserved", L"trash"}));
  for (size_t i = 1; i < root.records.size(); ++i) EXPECT_EQ(root.records[i].attrs, 0x10u);
  Listing trash = List(L"\\fake\\trash");
  EXPECT_EQ(Names(trash),
            (std::vector<std::wstring>{L".", L"0000000A|a", L"FFFFFFFF|x|y", L"undel"}));
  ASSERT_EQ(trash.records.size(), 4u);
  EXPECT_EQ(trash.records[1].attrs, 0x20u);
  EXPECT_EQ(trash.records[1].size, 77u);
  EXPECT_EQ(trash.records[3].attrs, 0x10u);
  EXPECT_EQ(Names(List(L"\\fake\\reserved")),
            (std::vector<std::wstring>{L".", L"0000000C|r"}));
  EXPECT_EQ(Names(List(L"\\fake\\trash\\undel")), (std::vector<std::wstring>{L"."}));
  EXPECT_EQ(Names(List(L"\\fake\\Trash")), (std::vector<std::wstring>{L"."}));
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The host's password dialog as scripted: the answer given (nullptr: the user cancels).
const wchar_t* gPasswordAnswer = nullptr;
BOOL WINAPI ScriptedRequest(int, int, WCHAR*, WCHAR*, WCHAR* out, int maxLen) {
  if (!gPasswordAnswer) return FALSE;
  wcsncpy(out, gPasswordAnswer, size_t(maxLen));
  return TRUE;
}

// The prompted digest reaches the session at once and the connection's own section, whose
// plain password goes (it would win over the digest at the next start); a connection
// without a section gets none made for it.
TEST_F(ListingTest, PromptedDigestGoesToTheSessionAndAnExistingSection) {
  UseIni("[srv]\r\nhost=h\r\npass=wrong\r\n");
  const std::u16string ini = ConnIniPath();
  const std::u16string digest = u"5ebe2294ecd0e0f08eab7690d2a6ee69";  // MD5("secret")
  FsInitW(1, nullptr, nullptr, ScriptedRequest);
  gPasswordAnswer = L" secret\t";
  mfs::TMfsClient withSection(false, nullptr), without(false, nullptr);
  EXPECT_TRUE(PromptPassword(withSection, u"srv"));
  EXPECT_EQ(withSection.MD5P(), digest);
  EXPECT_EQ(IniGet(ini, u"srv", u"md5p", u""), digest);
  EXPECT_FALSE(IniHasKey(ini, u"srv", u"pass"));
  EXPECT_TRUE(PromptPassword(without, u"gone"));
  EXPECT_EQ(without.MD5P(), digest);
  EXPECT_FALSE(IniHasSection(ini, u"gone"));
  gPasswordAnswer = nullptr;
  EXPECT_FALSE(PromptPassword(without, u"srv")) << "cancelled";
  FsInitW(1, nullptr, nullptr, nullptr);
}

// The attribute mapping for the session's account 1000:100.
TEST(FindRecord, AttributesFollowTheAccountsRights) {
  struct Case {
    const char* what;
    char type;
    uint16_t mode;
    uint32_t uid, gid;
    DWORD attrs;
    DWORD reserved0;
    uint64_t size;
  };
  const Case cases[] = {
      {"own file 0644", 'f', 0644, 1000, 100, 0x20, 0, 9},
      {"root's file 0644", 'f', 0644, 0, 0, 0x21, 0, 9},
      {"root's file 0600", 'f', 0600, 0, 0, 0x01, 0, 9},
      {"group file 0060", 'f', 0060, 0, 100, 0x20, 0, 9},
      {"own dir 0755", 'd', 0755, 1000, 0, 0x30, 0, 0},
      {"other bits grant the owner", 'f', 0066, 1000, 0, 0x20, 0, 9},
      {"link 0777", 'l', 0777, 0, 0, 0x80000000u, 0xA1FF, 0},
      {"FIFO", 'q', 0644, 0, 0, 0x46, 0, 0},
      {"socket", 's', 0644, 0, 0, 0x46, 0, 0},
      {"block device", 'b', 0644, 0, 0, 0x46, 0, 0},
      {"char device", 'c', 0644, 0, 0, 0x46, 0, 0},
  };
  for (const Case& c : cases) {
    mfs::TUnixAttrs a;
    a.attr_type = uint8_t(c.type);
    a.attr_mode = c.mode;
    a.attr_uid = c.uid;
    a.attr_gid = c.gid;
    a.attr_length = 9;
    a.attr_mtime = -1;
    WIN32_FIND_DATAW fd = {};
    MapAttributes(a, 1000, 100, fd);
    EXPECT_EQ(fd.dwFileAttributes, c.attrs) << c.what;
    EXPECT_EQ(fd.dwReserved0, c.reserved0) << c.what;
    EXPECT_EQ((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow, c.size) << c.what;
    EXPECT_EQ((uint64_t(fd.ftLastWriteTime.dwHighDateTime) << 32) |
                  fd.ftLastWriteTime.dwLowDateTime,
              116444735990000000ull)
        << c.what;
  }
}

}  // namespace
}  // namespace dolmen
