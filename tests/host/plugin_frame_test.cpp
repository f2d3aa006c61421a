// The deliverable of this build (dolmex.wfx64 or dolmen.wfx) loaded the way the file manager
// loads it: by LoadLibraryW on a message-dispatching thread, exports found by name.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "robot.h"

namespace testhost {
namespace {

// Every export the file manager may look up by name.
const char* const kInterfaceExports[] = {
    "FsInit",       "FsInitW",        "FsFindFirst",   "FsFindFirstW",     "FsFindNext",
    "FsFindNextW",  "FsFindClose",    "FsMkDirW",      "FsRemoveDirW",     "FsDeleteFileW",
    "FsRenMovFileW", "FsExecuteFileW", "FsExtractCustomIconW", "FsGetFileW", "FsPutFileW",
    "FsGetDefRootName", "FsSetDefaultParams",
};

// The exports that must be there by now (later work adds to this list).
const char* const kRequiredExports[] = {
    "FsInit", "FsInitW", "FsGetDefRootName", "FsSetDefaultParams",
    "FsFindFirst", "FsFindFirstW", "FsFindNext", "FsFindNextW", "FsFindClose",
};

// Names in the module's export directory, read from the loaded image.
std::vector<std::string> ExportedNames(HMODULE module) {
  std::vector<std::string> names;
  auto base = reinterpret_cast<const uint8_t*>(module);
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress == 0) return names;
  auto exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  auto nameRvas = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
  for (DWORD i = 0; i < exp->NumberOfNames; ++i)
    names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
  return names;
}

class PluginFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = PluginHost::BuiltPluginPath();
    if (path_.empty()) GTEST_SKIP() << "this build has no plug-in";
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path_.c_str()))
        << "plug-in not built: " << Narrow(path_);
  }
  std::wstring path_;
  TempDir dir_;
};

// Load, set up, use, unload: several rounds in one process, each leaving nothing behind.
// After an unload the host thread keeps dispatching for a while: a timer left running would
// go on firing into the freed module (the dispatcher swallows the faults, so it is counted).
TEST_F(PluginFrameTest, LoadsAndUnloadsCleanlyAgainAndAgain) {
  Robot robot;  // no window may appear
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    PluginHost host(path_);
    ASSERT_TRUE(host.Load()) << host.LastError();
    ASSERT_TRUE(host.Init(dir_.File(L"wcx_ftp.ini"))) << host.LastError();
    auto root = host.Export<TFsGetDefRootNameFn>("FsGetDefRootName");
    ASSERT_NE(nullptr, root);
    char name[64] = {};
    host.OnHostThread([&] { root(name, sizeof name); });
    EXPECT_STREQ("MooseFS", name);
    EXPECT_TRUE(host.Unload()) << host.LastError();
    uint64_t ticks = host.TimerTicks();
    host.Idle(350);  // > 3 periods of the plug-in's timer
    EXPECT_LE(host.TimerTicks() - ticks, 1u) << "timer still running after unload";
  }
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// Two hosts in one process: the module is shared, so it survives the unload of the host that
// did not load it first, and goes with the last unload, on the thread that loaded it.
TEST_F(PluginFrameTest, SharedLoadsKeepTheModuleUntilTheLastUnload) {
  PluginHost first(path_);
  PluginHost second(path_);
  ASSERT_TRUE(first.Load()) << first.LastError();
  ASSERT_TRUE(second.Load()) << second.LastError();
  EXPECT_EQ(first.Module(), second.Module());
  EXPECT_FALSE(second.Unload());  // still loaded by the first host
  auto root = first.Export<TFsGetDefRootNameFn>("FsGetDefRootName");
  char name[16] = {};
  first.OnHostThread([&] { root(name, sizeof name); });
  EXPECT_STREQ("MooseFS", name);
  EXPECT_TRUE(first.Unload()) << first.LastError();
  first.Idle(350);
}

// Every export the host needs is found by its plain name, and the module exports nothing
// else (a decorated "FsInitW@16" or a stray helper would show here).
TEST_F(PluginFrameTest, ExportsResolveByPlainName) {
  PluginHost host(path_);
  ASSERT_TRUE(host.Load()) << host.LastError();
  for (const char* name : kRequiredExports) EXPECT_NE(nullptr, host.Proc(name)) << name;
  std::set<std::string> known(std::begin(kInterfaceExports), std::end(kInterfaceExports));
  std::vector<std::string> names = ExportedNames(host.Module());
  EXPECT_FALSE(names.empty());
  for (const auto& n : names) {
    EXPECT_TRUE(known.count(n)) << "unexpected export " << n;
    EXPECT_NE(nullptr, host.Proc(n.c_str())) << n;
  }
}

// The root name in buffers of every size around its length: never a byte past maxLen,
// always terminated inside the buffer, cut only when it does not fit.
TEST_F(PluginFrameTest, RootNameFitsAnyBuffer) {
  PluginHost host(path_);
  ASSERT_TRUE(host.Load()) << host.LastError();
  auto root = host.Export<TFsGetDefRootNameFn>("FsGetDefRootName");
  ASSERT_NE(nullptr, root);
  struct Case {
    int maxLen;
    const char* expected;
  } cases[] = {
      {260, "MooseFS"}, {9, "MooseFS"}, {8, "MooseFS"}, {7, "MooseF"},
      {5, "Moos"},      {2, "M"},       {1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxLen);
    char buf[300];
    std::memset(buf, 'x', sizeof buf);
    host.OnHostThread([&] { root(buf, c.maxLen); });
    EXPECT_TRUE(std::memchr(buf, '\0', static_cast<size_t>(c.maxLen)) != nullptr);
    EXPECT_STREQ(c.expected, buf);
    for (size_t i = static_cast<size_t>(c.maxLen); i < sizeof buf; ++i)
      ASSERT_EQ('x', buf[i]) << "byte " << i << " written past maxLen";
  }
  // Nothing to write into: the buffer is not touched.
  char none[4] = {'x', 'x', 'x', 'x'};
  host.OnHostThread([&] { root(none, 0); });
  EXPECT_EQ(0, std::memcmp(none, "xxxx", 4));
}

// Both set-up exports answer 0, from the host thread and from a worker thread (the host
// never promises which thread calls), and neither calls back or shows anything.
TEST_F(PluginFrameTest, InitExportsAnswerZeroOnAnyThread) {
  Robot robot;
  PluginHost host(path_);
  ASSERT_TRUE(host.Load()) << host.LastError();
  EXPECT_TRUE(host.Init(dir_.File(L"wincmd.ini"))) << host.LastError();
  EXPECT_TRUE(host.InitAnsi()) << host.LastError();
  auto initW = host.Export<TFsInitWFn>("FsInitW");
  auto params = host.Export<TFsSetDefaultParamsFn>("FsSetDefaultParams");
  int nr = host.PluginNumber();
  EXPECT_EQ(0, host.OnWorker([&] { return initW(nr, nullptr, nullptr, nullptr); }));
  TFsDefaultParams dps = {};
  dps.size = sizeof dps;
  std::memset(dps.defaultIniName, 'a', sizeof dps.defaultIniName);  // no terminator at all
  host.OnWorker([&] {
    params(&dps);
    params(nullptr);
    return 0;
  });
  EXPECT_TRUE(host.Script().Calls().empty());
  EXPECT_TRUE(host.Unload()) << host.LastError();
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The plug-in's keep-alive timer ticks on the thread that loaded it (about every 100 ms)
// while that thread dispatches, and stops with the unload.
TEST_F(PluginFrameTest, TimerTicksOnTheLoadingThreadUntilUnload) {
  PluginHost host(path_);
  ASSERT_TRUE(host.Load()) << host.LastError();
  ASSERT_TRUE(host.Init(dir_.File(L"wincmd.ini"))) << host.LastError();
  uint64_t before = host.TimerTicks();
  host.Idle(1000);
  uint64_t loaded = host.TimerTicks() - before;
  EXPECT_GE(loaded, 5u) << "timer messages in 1 s on the loading thread";
  EXPECT_LE(loaded, 20u);
  ASSERT_TRUE(host.Unload()) << host.LastError();
  uint64_t atUnload = host.TimerTicks();
  host.Idle(500);
  EXPECT_LE(host.TimerTicks() - atUnload, 1u) << "timer still running after unload";
}

}  // namespace
}  // namespace testhost
