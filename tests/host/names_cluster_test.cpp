// Names without an exact form on the other side, against the test cluster through the test
// host: bytes that are no UTF-8 on the master's side are never listed, and host names with
// an unpaired UTF-16 surrogate are refused by every export, so nothing the user does reaches
// or creates the entry whose name has U+FFFD in their place. The raw names that mfsmount
// shows are the judge.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cluster_env.h"
#include "host_language.h"
#include "plugin_host.h"
#include "robot.h"
#include "unix_tools.h"

namespace testhost {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
std::wstring W(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// A name for the shell's printf: bytes above 127 as octal escapes.
std::string PrintfName(const std::string& bytes) {
  std::string out;
  for (unsigned char ch : bytes) {
    if (ch < 128) {
      out += char(ch);
    } else {
      char esc[8];
      snprintf(esc, sizeof esc, "\\%03o", ch);
      out += esc;
    }
  }
  return out;
}

class NamesCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    MFS_REQUIRE_MOUNT();
    TESTHOST_REQUIRE_DISPLAY();
    if (!UnderWine()) GTEST_SKIP() << "the plug-in runs under Wine";
    const auto& c = mfs::test::Cluster();
    base_ = "h12-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    Shell("mkdir " + Unix(""));
    const std::string at = "host=" + c.master + "\r\nport=" + std::to_string(c.port) + "\r\n";
    ASSERT_TRUE(WriteFileBytes(dir_.File(L"moosefs.ini"),
                               "[c]\r\n" + at + "[c2]\r\n" + at + "[m]\r\n" + at + "meta=1\r\n"));
    ASSERT_TRUE(lang_.Use(dir_, false));
    ASSERT_TRUE(host_.Load()) << host_.LastError();
    ASSERT_TRUE(host_.Init(dir_.File(L"wincmd.ini"))) << host_.LastError();
  }
  void TearDown() override {
    if (host_.Loaded()) {
      EXPECT_TRUE(host_.Unload());
    }
    if (!base_.empty()) RunUnixShell("rm -rf " + Unix(""), 30000, nullptr);
  }

  std::string Unix(const std::string& rel) const {
    return mfs::test::Cluster().mount + "/" + base_ + (rel.empty() ? "" : "/" + rel);
  }
  void Shell(const std::string& cmd) {
    std::string out;
    ASSERT_TRUE(RunUnixShell("set -e; " + cmd, 60000, &out)) << cmd;
    ASSERT_EQ(out.find("rror"), std::string::npos) << out;
  }
  // The names of a folder as mfsmount shows them: the master's bytes. (The command line
  // reaches the shell as text: the path's bytes go through printf.)
  std::set<std::string> RawNames(const std::string& rel) {
    std::string out;
    EXPECT_TRUE(RunUnixShell("ls -1A $(printf '" + PrintfName(Unix(rel)) + "')", 30000, &out))
        << rel;
    std::set<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) names.insert(line);
    return names;
  }
  std::wstring Host(const std::u16string& rel, const char* conn = "c") const {
    return L"\\" + W(std::string(conn)) + L"\\" + W(base_) + (rel.empty() ? L"" : L"\\" + W(rel));
  }

  // One export on the host thread with the boxes the robot expects.
  template <class F>
  auto Call(F f, std::vector<RobotStep> steps) -> decltype(f()) {
    Robot robot(30000, false);
    for (auto& s : steps) robot.Expect(s);
    robot.Start();
    auto r = host_.OnHostThread(f);
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    return r;
  }
  // The exports, each with copies of its strings (the plug-in may write into them).
  std::vector<std::wstring> ListNow(std::wstring path) {
    auto first = host_.Export<TFsFindFirstWFn>("FsFindFirstW");
    auto next = host_.Export<TFsFindNextWFn>("FsFindNextW");
    auto close = host_.Export<TFsFindCloseFn>("FsFindClose");
    return host_.OnHostThread([&] {
      std::vector<std::wstring> names;
      WIN32_FIND_DATAW fd = {};
      HANDLE h = first(&path[0], &fd);
      if (h == INVALID_HANDLE_VALUE) return names;
      do {
        names.push_back(fd.cFileName);
      } while (next(h, &fd));
      close(h);
      return names;
    });
  }
  std::vector<std::wstring> List(const std::wstring& path) {
    return Call([&] { return ListNow(path); }, {});
  }
  int MkDirW(std::wstring p) { return host_.Export<TFsMkDirWFn>("FsMkDirW")(&p[0]); }
  int RmDirW(std::wstring p) { return host_.Export<TFsRemoveDirWFn>("FsRemoveDirW")(&p[0]); }
  int DeleteW(std::wstring p) { return host_.Export<TFsDeleteFileWFn>("FsDeleteFileW")(&p[0]); }
  int OpenW(const std::wstring& p) {
    wchar_t buf[MAX_PATH] = {};
    wcsncpy(buf, p.c_str(), MAX_PATH - 1);
    wchar_t verb[] = L"open";
    return host_.Export<TFsExecuteFileWFn>("FsExecuteFileW")(nullptr, buf, verb);
  }
  int PutW(std::wstring local, std::wstring remote, int flags) {
    return host_.Export<TFsPutFileWFn>("FsPutFileW")(&local[0], &remote[0], flags);
  }
  int GetW(std::wstring remote, std::wstring local) {
    return host_.Export<TFsGetFileWFn>("FsGetFileW")(&remote[0], &local[0], 0, nullptr);
  }
  int RenMovW(std::wstring from, std::wstring to, bool move, bool overwrite) {
    return host_.Export<TFsRenMovFileWFn>("FsRenMovFileW")(&from[0], &to[0], move, overwrite,
                                                          nullptr);
  }

  std::string base_;
  TempDir dir_, local_;
  HostLanguage lang_;
  PluginHost host_{PluginHost::BuiltPluginPath()};
};

// A file whose name is no UTF-8 beside a file named with U+FFFD: only the valid one is listed
// (it alone has that name), deleting the listed name removes that one, and the meta view
// leaves the other out of the trash as well.
TEST_F(NamesCluster, NameThatIsNoUtf8IsNotListedNorReached) {
  Shell("cd " + Unix("") + "; printf raw > $(printf 'bad\\377.txt'); printf valid > $(printf '" +
        PrintfName(std::string("bad") + kReplacement + ".txt") + "')");
  const std::wstring listed = L"bad\uFFFD.txt";
  EXPECT_EQ(List(Host(u"")), (std::vector<std::wstring>{L".", listed}));

  EXPECT_EQ(-1, Call([&] { return DeleteW(Host(u"bad\uFFFD.txt")); }, {}));
  EXPECT_EQ(RawNames(""), (std::set<std::string>{"bad\xFF.txt"}));

  // Both in the trash now (the master keeps deleted files there by default): the meta view
  // lists the valid one only.
  Shell("rm " + Unix("") + "/$(printf 'bad\\377.txt')");
  std::vector<std::wstring> ours;
  for (const std::wstring& n : List(L"\\m\\trash"))
    if (n.find(W(base_)) != std::wstring::npos) ours.push_back(n);
  ASSERT_EQ(ours.size(), 1u) << Narrow(ours.empty() ? L"" : ours[0]);
  EXPECT_EQ(ours[0].substr(ours[0].size() - listed.size() - 1), L"|" + listed);
}

// Unpaired surrogates (a high one alone, a low one alone, a high one at the end) in any host
// name an export acts on: the box of a refused request and a failure, nothing sent. Beside
// them lie the entries whose names hold U+FFFD instead, which a converted name would reach.
TEST_F(NamesCluster, UnpairedSurrogatesAreRefusedByEveryExport) {
  const char16_t hi = 0xD800, lo = 0xDC00, end = 0xD83D;
  const std::u16string variants[] = {u"a" + std::u16string(1, hi) + u"b",
                                     u"a" + std::u16string(1, lo) + u"b",
                                     u"a" + std::u16string(1, end)};
  const std::string counterparts[] = {std::string("a") + kReplacement + "b",
                                      std::string("a") + kReplacement};
  Shell("cd " + Unix("") + "; printf source > src; printf 1 > $(printf 'xa\\357\\277\\275b');" +
        " printf 1 > $(printf 'xa\\357\\277\\275'); mkdir $(printf 'da\\357\\277\\275b')" +
        " $(printf 'da\\357\\277\\275')");
  const std::set<std::string> before = RawNames("");
  ASSERT_EQ(before.size(), 5u);
  ASSERT_TRUE(WriteFileBytes(local_.File(L"up"), "upload"));

  const std::wstring src = Host(u"src"), up = local_.File(L"up"), down = local_.File(L"down");
  for (const std::u16string& v : variants) {
    struct Case {
      const char* what;
      std::function<int()> call;
      int result;
    };
    const Case cases[] = {
        {"make a folder", [&] { return MkDirW(Host(u"n" + v)); }, 0},
        {"make a folder below", [&] { return MkDirW(Host(u"d" + v + u"\\new")); }, 0},
        {"remove a folder", [&] { return RmDirW(Host(u"d" + v)); }, 0},
        {"delete", [&] { return DeleteW(Host(u"x" + v)); }, 0},
        {"open", [&] { return OpenW(Host(u"x" + v)); }, 1},
        {"list", [&] { return int(ListNow(Host(u"d" + v)).size()); }, 0},
        {"upload", [&] { return PutW(up, Host(u"p" + v), 0); }, 6},
        {"upload over", [&] { return PutW(up, Host(u"x" + v), kFsCopyFlagOverwrite); }, 6},
        {"download", [&] { return GetW(Host(u"x" + v), down); }, 6},
        {"rename to", [&] { return RenMovW(src, Host(u"r" + v), true, false); }, 6},
        {"rename from", [&] { return RenMovW(Host(u"x" + v), Host(u"y"), true, false); }, 6},
        {"move over", [&] { return RenMovW(src, Host(u"x" + v), true, true); }, 6},
        {"copy in one connection", [&] { return RenMovW(src, Host(u"s" + v), false, false); }, 6},
        {"copy to another", [&] { return RenMovW(src, Host(u"t" + v, "c2"), false, false); }, 6},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", a name ending in U+" + std::to_string(v.back()));
      EXPECT_EQ(c.result, Call(c.call, {RobotStep::Box(L"MooseFS - error",
                                                       L"Error MooseFS: Operation not permitted")}));
      EXPECT_EQ(RawNames(""), before);
      for (const std::string& r : counterparts) EXPECT_TRUE(RawNames("d" + r).empty()) << r;
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(down.c_str()));
      // A case that failed changed the folder: the ones after it would only say so again.
      if (HasFailure()) return;
    }
  }
  std::string out;
  ASSERT_TRUE(RunUnixShell("cat " + Unix("src"), 30000, &out));
  EXPECT_EQ(out, "source");
}

}  // namespace
}  // namespace testhost
