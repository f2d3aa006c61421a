// Host paths into connection name and path, the moosefs.ini path from the host's default
// INI, and the root name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/remote_name.h"
#include "frame/state.h"
#include "frame/wfx_api.h"

namespace dolmen {
namespace {

struct SplitCase {
  const char16_t* remote;
  bool ok;
  const char16_t* conn;
  const char16_t* path;
};

TEST(SplitRemoteName, Table) {
  const SplitCase cases[] = {
      {u"\\", true, u"", u""},
      {u"\\srv", true, u"srv", u""},
      {u"\\srv\\", true, u"srv", u""},
      {u"\\srv\\a\\b", true, u"srv", u"a/b"},
      {u"\\srv\\a\\b\\", true, u"srv", u"a/b/"},
      {u"\\srv\\\\a", true, u"srv", u"/a"},
      {u"\\Mój serwer\\zażółć\\plik.txt", true, u"Mój serwer", u"zażółć/plik.txt"},
      {u"srv\\a", false, nullptr, nullptr},
      {u"", false, nullptr, nullptr},
      {u"/srv/a", false, nullptr, nullptr},
      {nullptr, false, nullptr, nullptr},
  };
  int index = 0;
  for (const SplitCase& c : cases) {
    std::u16string conn = u"untouched", path = u"untouched";
    SCOPED_TRACE(index++);
    EXPECT_EQ(SplitRemoteName(c.remote, conn, path), c.ok);
    if (c.ok) {
      EXPECT_EQ(conn, c.conn);
      EXPECT_EQ(path, c.path);
    } else {
      EXPECT_EQ(conn, u"untouched");
      EXPECT_EQ(path, u"untouched");
    }
  }
}

// A connection name or path longer than the callers' buffers is refused, never cut.
TEST(SplitRemoteName, RefusesWhatDoesNotFitInsteadOfCutting) {
  const std::u16string name260(260, u'n'), path2047(2047, u'p');
  struct Case {
    std::u16string remote;
    bool ok;
  } cases[] = {
      {u"\\" + name260, true},
      {u"\\" + name260 + u"\\" + path2047, true},
      {u"\\" + name260 + u"n", false},
      {u"\\" + name260 + u"n\\x", false},
      {u"\\c\\" + path2047 + u"p", false},
      {u"\\c\\" + path2047 + u"\\", false},
  };
  for (const Case& c : cases) {
    std::u16string conn, path;
    EXPECT_EQ(SplitRemoteName(c.remote.c_str(), conn, path), c.ok) << c.remote.size();
    char16_t connBuf[kConnNameChars] = {};
    char16_t pathBuf[kPathChars] = {};
    ASSERT_EQ(SplitHostNameOrBox(c.remote.c_str(), connBuf, pathBuf) == NameSplit::kOk, c.ok);
    if (c.ok) {
      EXPECT_EQ(std::u16string(connBuf), conn);
      EXPECT_EQ(std::u16string(pathBuf), path);
    } else {
      EXPECT_EQ(connBuf[0], u'\0');
      EXPECT_EQ(pathBuf[0], u'\0');
    }
  }
}

TEST(SplitRemoteName, FixedBuffersAreTerminated) {
  char16_t conn[kConnNameChars], path[kPathChars];
  std::fill(std::begin(conn), std::end(conn), u'#');
  std::fill(std::begin(path), std::end(path), u'#');
  ASSERT_EQ(SplitHostNameOrBox(u"\\srv\\dir\\f", conn, path), NameSplit::kOk);
  EXPECT_EQ(std::u16string(conn), u"srv");
  EXPECT_EQ(std::u16string(path), u"dir/f");
}

// A path with an unpaired surrogate has no UTF-8 form (the conversion would put U+FFFD in
// its place and name another entry): refused, the outputs untouched. The connection name
// never reaches a master and is not judged.
TEST(SplitHostName, PathWithoutUtf8FormIsRefused) {
  const char16_t hi = 0xD83D, lo = 0xDE00;  // together U+1F600
  const struct {
    std::u16string remote;
    NameSplit result;
  } cases[] = {
      {u"\\c\\a" + std::u16string(1, hi) + u"b", NameSplit::kRefused},
      {u"\\c\\a" + std::u16string(1, lo) + u"b", NameSplit::kRefused},
      {u"\\c\\ab" + std::u16string(1, hi), NameSplit::kRefused},
      {u"\\c\\" + std::u16string{lo, hi} + u"\\x", NameSplit::kRefused},
      {u"\\c\\dir" + std::u16string(1, hi) + u"\\x", NameSplit::kRefused},
      {u"\\c\\" + std::u16string{hi, lo}, NameSplit::kOk},
      {u"\\c\\a\uFFFDb", NameSplit::kOk},
      {u"\\c" + std::u16string(1, hi) + u"\\a", NameSplit::kOk},
  };
  for (const auto& c : cases) {
    std::u16string conn = u"untouched", path = u"untouched";
    EXPECT_EQ(SplitHostName(c.remote.c_str(), conn, path), c.result) << c.remote.size();
    if (c.result != NameSplit::kOk) {
      EXPECT_EQ(conn, u"untouched");
      EXPECT_EQ(path, u"untouched");
    }
  }
}

TEST(FsSetDefaultParams, DerivesMooseFsIniBesideTheHostIni) {
  struct Case {
    const char* defaultIni;
    const char16_t* expected;
  } cases[] = {
      {"D:\\Apps\\cfg\\settings.ini", u"D:\\Apps\\cfg\\moosefs.ini"},
      {"C:\\Tools\\plugins.ini", u"C:\\Tools\\moosefs.ini"},
      {"C:\\wfx.ini", u"C:\\moosefs.ini"},
      {"settings.ini", u"\\moosefs.ini"},
      {"", u"\\moosefs.ini"},
      {"C:\\dir\\", u"C:\\dir\\moosefs.ini"},
  };
  for (const Case& c : cases) {
    TFsDefaultParams dps{};
    dps.size = sizeof dps;
    std::strncpy(dps.defaultIniName, c.defaultIni, sizeof dps.defaultIniName - 1);
    FsSetDefaultParams(&dps);
    EXPECT_EQ(ConnIniPath(), c.expected) << c.defaultIni;
  }
}

TEST(FsSetDefaultParams, ReadsNoFurtherThanTheRecordsNameField) {
  TFsDefaultParams dps{};
  std::memset(dps.defaultIniName, 'x', sizeof dps.defaultIniName);  // no terminator
  dps.defaultIniName[2] = '\\';
  FsSetDefaultParams(&dps);
  EXPECT_EQ(ConnIniPath(), u"xx\\moosefs.ini");
  FsSetDefaultParams(nullptr);  // ignored
  EXPECT_EQ(ConnIniPath(), u"xx\\moosefs.ini");
  // A record that says it ends early: its name ends there too.
  std::strncpy(dps.defaultIniName, "C:\\abc\\def\\x.ini", sizeof dps.defaultIniName);
  dps.size = 12 + 8;  // "C:\abc\d"
  FsSetDefaultParams(&dps);
  EXPECT_EQ(ConnIniPath(), u"C:\\abc\\moosefs.ini");
  dps.size = 0;  // no size given: the whole field
  FsSetDefaultParams(&dps);
  EXPECT_EQ(ConnIniPath(), u"C:\\abc\\def\\moosefs.ini");
  // A record that ends before its name field holds no name: nothing of the field is read.
  for (int32_t size : {1, 4, 12}) {
    dps.size = size;
    FsSetDefaultParams(&dps);
    EXPECT_EQ(ConnIniPath(), u"\\moosefs.ini") << size;
  }
}

// An INI path too long to keep leaves none, never the one set before it.
TEST(ConnIniPath, APathThatDoesNotFitLeavesNone) {
  const std::u16string before = ConnIniPath();
  SetConnIniPath(u"C:\\first\\moosefs.ini");
  SetConnIniPath(u"C:\\" + std::u16string(kConnIniChars, u'd') + u"\\moosefs.ini");
  EXPECT_EQ(ConnIniPath(), u"");
  const std::u16string longest(kConnIniChars - 1, u'e');
  SetConnIniPath(longest);
  EXPECT_EQ(ConnIniPath(), longest);
  SetConnIniPath(before);
}

TEST(FsGetDefRootName, FitsAnyBuffer) {
  struct Case {
    int maxLen;
    const char* expected;  // nullptr: nothing written
  } cases[] = {
      {-1, nullptr}, {0, nullptr}, {1, ""}, {2, "M"}, {4, "Moo"},
      {7, "MooseF"}, {8, "MooseFS"}, {9, "MooseFS"}, {64, "MooseFS"},
  };
  for (const Case& c : cases) {
    char buf[80];
    std::memset(buf, '#', sizeof buf);
    FsGetDefRootName(buf, c.maxLen);
    if (!c.expected) {
      EXPECT_EQ(buf[0], '#') << c.maxLen;
      continue;
    }
    EXPECT_STREQ(buf, c.expected) << c.maxLen;
    // Nothing beyond the terminator is touched.
    size_t used = std::strlen(c.expected) + 1;
    for (size_t i = used; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << c.maxLen << " at " << i;
  }
  FsGetDefRootName(nullptr, 8);  // no crash
}

int WINAPI TestProgress(int, WCHAR*, WCHAR*, int) { return 0; }
BOOL WINAPI TestRequest(int, int, WCHAR*, WCHAR*, WCHAR*, int) { return FALSE; }

// A socket library that failed to start is tried again at the next call that needs it,
// not given up for the life of the process.
int gStartups = 0;
int FailingStartup() {
  ++gStartups;
  return 10091;  // WSASYSNOTREADY
}

TEST(FsInit, FailedSocketStartIsTriedAgain) {
  SetNetStartupForTests(&FailingStartup);
  EXPECT_FALSE(EnsureNetStarted());
  EXPECT_EQ(FsInitW(1, nullptr, nullptr, nullptr), 0);  // does not stop the plug-in
  EXPECT_FALSE(EnsureNetStarted());
  EXPECT_EQ(gStartups, 3);
  SetNetStartupForTests(nullptr);
  EXPECT_TRUE(EnsureNetStarted());
  EXPECT_TRUE(EnsureNetStarted());
}

TEST(FsInit, StoresPluginNumberAndCallbacks) {
  EXPECT_EQ(FsInitW(7, TestProgress, nullptr, TestRequest), 0);
  EXPECT_EQ(PluginNumber(), 7);
  HostCallbacks cb = Callbacks();
  EXPECT_EQ(cb.progressW, &TestProgress);
  EXPECT_EQ(cb.requestW, &TestRequest);
  EXPECT_EQ(cb.logW, nullptr);
  EXPECT_EQ(FsInit(3, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(PluginNumber(), 3);
  EXPECT_EQ(Callbacks().progressW, &TestProgress);  // kept
}

}  // namespace
}  // namespace dolmen
