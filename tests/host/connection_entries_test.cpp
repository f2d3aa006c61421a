// The plug-in's root through the exports: F7 defines a connection (the connection dialog),
// "properties" edits it, F8 removes its section; hint entries and names without a section
// are never touched; connection entries get their own icon, nothing else does.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host_language.h"
#include "plugin_host.h"
#include "robot.h"

namespace testhost {
namespace {

constexpr int kConnHostEdit = 1002;

class ConnectionEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    TESTHOST_REQUIRE_DISPLAY();
    ASSERT_TRUE(lang_.Use(dir_, false));
    ASSERT_TRUE(host_.Load()) << host_.LastError();
    ASSERT_TRUE(host_.Init(dir_.File(L"wincmd.ini"))) << host_.LastError();
    mkdir_ = host_.Export<TFsMkDirWFn>("FsMkDirW");
    del_ = host_.Export<TFsDeleteFileWFn>("FsDeleteFileW");
    exec_ = host_.Export<TFsExecuteFileWFn>("FsExecuteFileW");
    icon_ = host_.Export<TFsExtractCustomIconWFn>("FsExtractCustomIconW");
    ASSERT_TRUE(mkdir_ && del_ && exec_ && icon_);
  }

  std::wstring Ini() const { return dir_.File(L"moosefs.ini"); }
  void WriteIni(const std::string& text) { ASSERT_TRUE(WriteFileBytes(Ini(), text)); }
  std::wstring IniValue(const wchar_t* section, const wchar_t* key) const {
    wchar_t buf[260] = {};
    GetPrivateProfileStringW(section, key, L"", buf, 260, Ini().c_str());
    return buf;
  }
  std::vector<std::wstring> Sections() const {
    wchar_t buf[4096] = {};
    GetPrivateProfileSectionNamesW(buf, 4096, Ini().c_str());
    std::vector<std::wstring> out;
    for (const wchar_t* p = buf; *p; p += wcslen(p) + 1) out.push_back(p);
    return out;
  }
  // The section's "key=value" lines in file order.
  std::vector<std::wstring> SectionLines(const wchar_t* section) const {
    wchar_t buf[4096] = {};
    GetPrivateProfileSectionW(section, buf, 4096, Ini().c_str());
    std::vector<std::wstring> out;
    for (const wchar_t* p = buf; *p; p += wcslen(p) + 1) out.push_back(p);
    return out;
  }
  BOOL Delete(std::wstring path) {
    return host_.OnHostThread([&] { return del_(&path[0]); });
  }
  int Execute(wchar_t* buf, const wchar_t* verb) {
    std::wstring v = verb;
    return host_.OnHostThread([&] { return exec_(nullptr, buf, &v[0]); });
  }

  TempDir dir_;
  HostLanguage lang_;
  PluginHost host_{PluginHost::BuiltPluginPath()};
  TFsMkDirWFn mkdir_ = nullptr;
  TFsDeleteFileWFn del_ = nullptr;
  TFsExecuteFileWFn exec_ = nullptr;
  TFsExtractCustomIconWFn icon_ = nullptr;
};

TEST_F(ConnectionEntries, F8RemovesOnlyThatSection) {
  WriteIni("[a]\r\nhost=h1\r\nport=1\r\n[b]\r\nhost=h2\r\n");
  Robot robot;  // no box
  EXPECT_NE(0, Delete(L"\\a"));
  EXPECT_EQ(std::vector<std::wstring>{L"b"}, Sections());
  EXPECT_EQ(L"h2", IniValue(L"b", L"host"));
  EXPECT_NE(0, Delete(L"\\b\\"));
  EXPECT_TRUE(Sections().empty());
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// Sections that differ only in case are one connection, listed under the first one's name:
// F8 on it (in any spelling) removes them all, so that no other takes its place.
TEST_F(ConnectionEntries, F8RemovesTheConnectionWithItsCaseTwins) {
  WriteIni("[Alpha9]\r\nhost=h1\r\n[b]\r\nhost=h2\r\n[alpha9]\r\nhost=h3\r\n[ALPHA9]\r\nhost=h4\r\n"
           "[c]\r\nhost=h5\r\n[C]\r\nhost=h6\r\n");
  Robot robot;  // no box
  EXPECT_NE(0, Delete(L"\\Alpha9"));
  EXPECT_EQ((std::vector<std::wstring>{L"b", L"c", L"C"}), Sections());
  EXPECT_NE(0, Delete(L"\\C"));
  EXPECT_EQ(std::vector<std::wstring>{L"b"}, Sections());
  EXPECT_EQ(L"h2", IniValue(L"b", L"host"));
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// Hint entries, names without a section or with an empty "host", and the root itself are no
// connection entries: nothing is removed and no box is shown.
TEST_F(ConnectionEntries, HintEntriesAndUnknownNamesAreNeverDeleted) {
  const std::string ini = "[x]\r\nport=9421\r\n[y]\r\nhost=\r\n[F8 - del connection]\r\n";
  WriteIni(ini);
  Robot robot;
  for (const wchar_t* name : {L"\\F8 - del connection", L"\\F7 - new connection", L"\\x",
                              L"\\y", L"\\", L"\\missing"}) {
    SCOPED_TRACE(Narrow(name));
    EXPECT_EQ(0, Delete(name));
    EXPECT_EQ(ini, ReadFileBytes(Ini()));
  }
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

TEST_F(ConnectionEntries, OnlyConnectionEntriesGetTheIcon) {
  WriteIni("[a]\r\nhost=h1\r\n[x]\r\nport=1\r\n");
  struct Case {
    const wchar_t* path;
    int flags;
    int result;
    int size;  // 0: no icon
  };
  const Case cases[] = {
      {L"\\a", 1, 1, 16},
      {L"\\a\\", 1, 1, 16},
      {L"\\a", 0, 1, GetSystemMetrics(SM_CXICON)},
      {L"\\a\\file", 1, 0, 0},
      {L"\\a\\dir\\", 1, 0, 0},
      {L"\\x", 1, 0, 0},
      {L"\\F7 - new connection", 1, 0, 0},
      {L"\\", 1, 0, 0},
  };
  Robot robot;
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    wchar_t buf[MAX_PATH] = {};
    wcscpy(buf, c.path);
    HICON icon = nullptr;
    int r = host_.OnHostThread([&] { return icon_(buf, c.flags, &icon); });
    EXPECT_EQ(c.result, r);
    if (c.size == 0) {
      EXPECT_EQ(nullptr, icon);
      EXPECT_STREQ(c.path, buf);
      continue;
    }
    EXPECT_STREQ(L"MFSCOMP", buf);
    ICONINFO info = {};
    ASSERT_TRUE(icon && GetIconInfo(icon, &info));
    BITMAP bm = {};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
    EXPECT_EQ(c.size, bm.bmWidth);
    EXPECT_EQ(c.size, info.hbmColor ? bm.bmHeight : bm.bmHeight / 2);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

TEST_F(ConnectionEntries, OpenEntersTheConnectionOtherVerbsDoNothing) {
  WriteIni("[a]\r\nhost=h1\r\n");
  Robot robot;
  wchar_t buf[MAX_PATH] = L"\\a\\";
  EXPECT_EQ(-2, Execute(buf, L"open"));
  EXPECT_STREQ(L"\\a", buf);
  for (const wchar_t* verb : {L"Open", L"chmod 644", L"quote x"}) {
    wcscpy(buf, L"\\a");
    EXPECT_EQ(0, Execute(buf, verb));
    EXPECT_STREQ(L"\\a", buf);
  }
  // A hint entry is no connection: the verbs end with an error, without a box.
  wcscpy(buf, L"\\F7 - new connection");
  EXPECT_EQ(1, Execute(buf, L"open"));
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// F7 at the root opens the connection dialog for the new name; the result is true whatever
// the user does there. Cancel writes nothing; OK writes the new section with exactly what
// was typed (and the defaults left as shown).
TEST_F(ConnectionEntries, F7OpensTheConnectionDialogForTheNewName) {
  {
    Robot robot;
    robot.Expect(RobotStep::Dialog(L"Connection", ControlRef::Id(IDCANCEL)));
    std::wstring path = L"\\newconn";
    EXPECT_EQ(-1, host_.OnHostThread([&] { return mkdir_(&path[0]); }));
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Ini().c_str())) << "a file was written";
  }
  {
    const std::pair<int, const wchar_t*> typed[] = {
        {kConnHostEdit, L"srv1"}, {1003, L"9431"}, {1004, L"/data"}, {1005, L"/mnt/x"},
        {1006, L"secret"},        {2001, L"1000"}, {2002, L"100"}};
    RobotStep step = RobotStep::Dialog(L"Connection");
    for (const auto& [id, text] : typed) step.Fill(ControlRef::Id(id), text);
    step.Check(ControlRef::Id(4003), true);  // files: rwxr--r--
    Robot robot;
    robot.Expect(step);
    std::wstring path = L"\\newconn";
    EXPECT_EQ(-1, host_.OnHostThread([&] { return mkdir_(&path[0]); }));
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    EXPECT_EQ(std::vector<std::wstring>{L"newconn"}, Sections());
    EXPECT_EQ(SectionLines(L"newconn"),
              (std::vector<std::wstring>{L"host=srv1", L"port=9431", L"path=/data",
                                         L"info=/mnt/x", L"uid=1000", L"gid=100",
                                         L"fmode=744", L"dmode=755",
                                         L"md5p=5ebe2294ecd0e0f08eab7690d2a6ee69"}));
  }
}

TEST_F(ConnectionEntries, PropertiesEditsTheConnection) {
  WriteIni("[a]\r\nhost=h1\r\nport=9421\r\n");
  Robot robot;
  robot.Expect(RobotStep::Dialog(L"Connection").Fill(ControlRef::Id(kConnHostEdit), L"h2"));
  wchar_t buf[MAX_PATH] = L"\\a";
  EXPECT_EQ(0, Execute(buf, L"properties"));
  EXPECT_TRUE(robot.Finish()) << robot.Report();
  EXPECT_EQ(L"h2", IniValue(L"a", L"host"));
  EXPECT_STREQ(L"\\a", buf);
}

}  // namespace
}  // namespace testhost
