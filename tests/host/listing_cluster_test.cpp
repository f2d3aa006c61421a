// Browsing the test cluster through the deliverable under Wine: a folder built through the
// mount lists with the right names, attributes, sizes and times; empty, missing and file
// paths; the password export and its prompt; the meta view's trash and reserved files; a
// master restarted between two listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#define DOLMEN_HOST_SETTINGS_REGISTRY_ONLY
#include "../plugin_unit/host_settings.h"
#include "base/md5.h"
#include "cluster_env.h"
#include "master_proxy.h"
#include "platform/platform.h"
#include "plugin_host.h"
#include "robot.h"
#include "session/mfs_client.h"
#include "session/mfs_fuse_msgs.h"
#include "unix_tools.h"

namespace testhost {
namespace {

struct Record {
  std::wstring name;
  DWORD attrs = 0;
  uint64_t size = 0;
  DWORD reserved0 = 0;
  uint64_t mtime = 0;  // FILETIME ticks
};

struct Listing {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::vector<Record> records;  // the first one included
  std::vector<std::wstring> names() const {
    std::vector<std::wstring> out;
    for (const Record& r : records) out.push_back(r.name);
    return out;
  }
  const Record* find(const std::wstring& name) const {
    for (const Record& r : records)
      if (r.name == name) return &r;
    return nullptr;
  }
};

uint64_t Ticks(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The deliverable loaded with moosefs.ini beside the host's INI.
class BrowseCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    MFS_REQUIRE_MOUNT();
    if (!UnderWine()) GTEST_SKIP() << "the cluster is prepared through Unix tools under Wine";
    ASSERT_TRUE(settings_.Ok());
    ASSERT_TRUE(settings_.UseHostLanguage(scratch_, false));
    host_ = std::make_unique<PluginHost>(PluginHost::BuiltPluginPath());
    ASSERT_TRUE(host_->Load()) << host_->LastError();
    findFirst_ = host_->Export<TFsFindFirstWFn>("FsFindFirstW");
    findNext_ = host_->Export<TFsFindNextWFn>("FsFindNextW");
    findClose_ = host_->Export<TFsFindCloseFn>("FsFindClose");
    ASSERT_TRUE(findFirst_ && findNext_ && findClose_);
    base_ = "h09-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
  }
  void TearDown() override {
    if (host_) host_->Unload();
    if (!base_.empty() && !mfs::test::Cluster().mount.empty())
      RunUnixShell("rm -rf " + Mounted(""), 30000, nullptr);
  }
  // moosefs.ini with these sections; then the plug-in is set up.
  void Ini(const std::string& content) {
    ASSERT_TRUE(WriteFileBytes(dir_.File(L"moosefs.ini"), content));
    ASSERT_TRUE(host_->Init(dir_.File(L"wincmd.ini"))) << host_->LastError();
  }
  std::string Section(const std::string& name, uint16_t port, const std::string& extra = "") {
    const auto& c = mfs::test::Cluster();
    return "[" + name + "]\r\nhost=" + c.master + "\r\nport=" + std::to_string(port) + "\r\n" +
           extra;
  }
  // The test's own folder on the mount (its path under the cluster's root is base_).
  std::string Mounted(const std::string& rel) {
    return mfs::test::Cluster().mount + "/" + base_ + (rel.empty() ? "" : "/" + rel);
  }
  void Shell(const std::string& cmd) {
    std::string out;
    ASSERT_TRUE(RunUnixShell("set -e; " + cmd, 60000, &out)) << cmd;
    ASSERT_EQ(out.find("rror"), std::string::npos) << out;
  }
  Listing List(const std::wstring& path) {
    Listing l;
    host_->OnHostThread([&] {
      WIN32_FIND_DATAW fd = {};
      std::wstring p = path;
      l.handle = findFirst_(p.data(), &fd);
      if (l.handle == INVALID_HANDLE_VALUE) return;
      do {
        l.records.push_back(Record{fd.cFileName, fd.dwFileAttributes,
                                   (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow,
                                   fd.dwReserved0, Ticks(fd.ftLastWriteTime)});
      } while (findNext_(l.handle, &fd));
      findClose_(l.handle);
    });
    return l;
  }
  std::string IniFile() { return ReadFileBytes(dir_.File(L"moosefs.ini")); }
  // Gives a file of the test's folder to another owner through a session of the test's own:
  // a shell in the 32-bit route's user namespace cannot give files away.
  void GiveAway(const std::string& rel, uint32_t uid, uint32_t gid) {
    const auto& c = mfs::test::Cluster();
    mfs::TMfsClient s(false, nullptr);
    s.SetHostPort(mfs::U16(c.master.c_str()), mfs::U16(std::to_string(c.port).c_str()));
    ASSERT_EQ(s.Connect(), 0);
    uint32_t parent = 0, inode = 1;
    mfs::TUnixAttrs a;
    const std::u16string path = mfs::Utf8ToUtf16(base_ + "/" + rel);
    ASSERT_TRUE(s.PathRessolve(path.c_str(), nullptr, parent, inode, a, false)) << rel;
    a.attr_uid = uid;
    a.attr_gid = gid;
    EXPECT_EQ(s.SetAttr(inode, 0, 0x04 | 0x08, 0, a), 0) << rel;
    s.Close();
  }

  dolmen::test::HostSettings settings_;
  dolmen::test::ScratchDir scratch_;
  TempDir dir_;
  std::unique_ptr<PluginHost> host_;
  TFsFindFirstWFn findFirst_ = nullptr;
  TFsFindNextWFn findNext_ = nullptr;
  TFsFindCloseFn findClose_ = nullptr;
  std::string base_;
};

TEST_F(BrowseCluster, FolderListsNamesAttributesSizesAndTimes) {
  const auto& c = mfs::test::Cluster();
  const std::string t = Mounted("tree");
  Shell("mkdir -p " + t + "/sub/deeper " + Mounted("empty") + "; cd " + t +
        "; printf hello > a.txt; chmod 0640 a.txt;"
        " touch -m -d @1600000000 a.txt; ln -s a.txt link; mkfifo fifo;"
        " truncate -s 5368709120 big; printf x > $(printf 'za\\305\\274\\303\\263\\305\\202\\304\\207');"
        " chmod 0755 sub");
  Ini(Section("c", c.port, "uid=1000\r\ngid=100\r\n"));
  GiveAway("tree/a.txt", 1000, 100);
  Robot robot;  // no box anywhere
  const std::wstring top = L"\\c\\" + Widen(base_);
  Listing l = List(top + L"\\tree");
  ASSERT_NE(l.handle, INVALID_HANDLE_VALUE);
  ASSERT_FALSE(l.records.empty());
  EXPECT_EQ(l.records[0].name, L".");
  std::vector<std::wstring> names = l.names();
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L".", L"a.txt", L"big", L"fifo", L"link", L"sub",
                                              L"zażółć"}));
  struct Want {
    const wchar_t* name;
    DWORD attrs;
    uint64_t size;
    DWORD reserved0;
  };
  const Want wants[] = {
      {L"a.txt", 0x20, 5, 0},           // own file, owner may read and write
      {L"big", 0x21, 5368709120ull, 0},  // root's 0644: readable by all, not writable
      {L"fifo", 0x46, 0, 0},
      {L"link", 0x80000000u, 0, 0xA1FF},
      {L"sub", 0x31, 0, 0},
      {L"zażółć", 0x21, 1, 0},
  };
  for (const Want& w : wants) {
    const Record* r = l.find(w.name);
    ASSERT_NE(r, nullptr) << Narrow(w.name);
    EXPECT_EQ(r->attrs, w.attrs) << Narrow(w.name);
    EXPECT_EQ(r->size, w.size) << Narrow(w.name);
    EXPECT_EQ(r->reserved0, w.reserved0) << Narrow(w.name);
  }
  EXPECT_EQ(l.find(L"a.txt")->mtime, (1600000000ull + 11644473600ull) * 10000000ull);

  EXPECT_EQ(List(top + L"\\tree\\sub").names(), (std::vector<std::wstring>{L".", L"deeper"}));
  EXPECT_EQ(List(top + L"\\empty").names(), (std::vector<std::wstring>{L"."}));
  EXPECT_EQ(List(top + L"\\missing").names(), (std::vector<std::wstring>{L"."}));
  EXPECT_EQ(List(top + L"\\tree\\a.txt").names(), (std::vector<std::wstring>{L"."}));
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// A master whose exports all need the password: prompt, cancel, wrong then right, and a wrong
// plain "pass" in the section overridden by the right answer at the first prompt.
TEST_F(BrowseCluster, PasswordExportPromptsUntilTheRightAnswer) {
  const auto& c = mfs::test::Cluster();
  const std::string digest = [&] {
    std::u16string d = mfs::MD5String(mfs::U16(c.password.c_str()), true);
    return std::string(d.begin(), d.end());
  }();
  Ini(Section("pw", c.pwPort) + Section("plain", c.pwPort, "pass=wrong\r\n"));
  Robot robot;  // no box: cancel and prompts show none
  auto prompts = [&] { return host_->Script().Calls(CallbackCall::Request); };

  host_->Script().AddRequestAnswer(RequestAnswer::Cancel());
  EXPECT_EQ(List(L"\\pw").handle, INVALID_HANDLE_VALUE);
  ASSERT_EQ(prompts().size(), 1u);
  EXPECT_EQ(prompts()[0].type, 2);
  EXPECT_EQ(prompts()[0].first, L"MooseFS");
  EXPECT_EQ(prompts()[0].second, L"Password");
  EXPECT_EQ(IniFile().find("md5p"), std::string::npos);

  host_->Script().AddRequestAnswer(RequestAnswer::Text(L"wrong"));
  host_->Script().AddRequestAnswer(RequestAnswer::Text(L"  " + Widen(c.password) + L" "));
  Listing l = List(L"\\pw");
  EXPECT_NE(l.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(l.records.size() >= 1 ? l.records[0].name : L"", L".");
  EXPECT_EQ(prompts().size(), 3u);
  EXPECT_NE(IniFile().find("md5p=" + digest), std::string::npos) << IniFile();

  host_->Script().AddRequestAnswer(RequestAnswer::Text(Widen(c.password)));
  EXPECT_NE(List(L"\\plain").handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(prompts().size(), 4u) << "one prompt for the section with a wrong plain password";
  const std::string ini = IniFile();
  EXPECT_EQ(ini.find("pass=wrong"), std::string::npos) << ini;
  // The live session keeps the answer: no prompt the next time.
  EXPECT_NE(List(L"\\plain").handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(prompts().size(), 4u);
  EXPECT_EQ(host_->Script().UnscriptedRequests(), 0);

  host_->Script().Clear();
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

TEST_F(BrowseCluster, PasswordPromptInPolish) {
  const auto& c = mfs::test::Cluster();
  ASSERT_TRUE(settings_.UseHostLanguage(scratch_, true));
  Ini(Section("pw", c.pwPort));
  Robot robot;
  host_->Script().AddRequestAnswer(RequestAnswer::Cancel());
  EXPECT_EQ(List(L"\\pw").handle, INVALID_HANDLE_VALUE);
  auto calls = host_->Script().Calls(CallbackCall::Request);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].second, L"Hasło");
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The meta view lists the trash (two files deleted through the mount, by inode and name with
// "|" for "/", then the undelete folder) and a reserved file while it is held open.
TEST_F(BrowseCluster, MetaViewListsTrashAndReservedFiles) {
  const auto& c = mfs::test::Cluster();
  std::string inodes;
  Shell("mkdir -p " + Mounted("m") + "; printf 1 > " + Mounted("m/one") + "; printf 22 > " +
        Mounted("m/two") + "; printf 3 > " + Mounted("m/held"));
  ASSERT_TRUE(RunUnixShell("stat -c %i " + Mounted("m/one") + " " + Mounted("m/two") + " " +
                               Mounted("m/held"),
                           30000, &inodes));
  unsigned one = 0, two = 0, held = 0;
  ASSERT_EQ(sscanf(inodes.c_str(), "%u %u %u", &one, &two, &held), 3) << inodes;
  Shell("rm " + Mounted("m/one") + " " + Mounted("m/two"));
  Ini(Section("meta", c.port, "meta=1\r\n"));
  Robot robot;
  EXPECT_EQ(List(L"\\meta").names(),
            (std::vector<std::wstring>{L".", L"reserved", L"trash"}));
  auto hexName = [&](unsigned inode, const std::string& name) {
    wchar_t prefix[16];
    swprintf(prefix, 16, L"%08X|", inode);
    return prefix + Widen(base_ + "|m|" + name);
  };
  Listing trash = List(L"\\meta\\trash");
  ASSERT_GE(trash.records.size(), 4u);
  EXPECT_EQ(trash.records.back().name, L"undel");
  EXPECT_EQ(trash.records.back().attrs, 0x10u);
  const Record* r1 = trash.find(hexName(one, "one"));
  const Record* r2 = trash.find(hexName(two, "two"));
  ASSERT_NE(r1, nullptr) << "trash lacks " << Narrow(hexName(one, "one"));
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(r2->size, 2u);
  EXPECT_EQ(r2->attrs & 0x10u, 0u);

  // Opened by a session of its own and deleted while open: reserved until that session lets
  // it go. (Through the mount the kernel would only rename a deleted open file.)
  mfs::TMfsClient holder(false, nullptr);
  holder.SetHostPort(mfs::U16(c.master.c_str()), mfs::U16(std::to_string(c.port).c_str()));
  ASSERT_EQ(holder.Connect(), 0);
  uint32_t parent = 0, heldInode = 0;
  mfs::TUnixAttrs attrs;
  const std::u16string heldPath = mfs::Utf8ToUtf16(base_ + "/m/held");
  ASSERT_TRUE(holder.PathRessolve(heldPath.c_str(), nullptr, parent, heldInode, attrs, false));
  ASSERT_EQ(heldInode, held);
  ASSERT_EQ(holder.OpenCheck(heldInode, 1, attrs), 0);
  ASSERT_EQ(holder.SetTrashTime(heldInode, 0), 0);  // not kept in the trash once deleted
  ASSERT_EQ(holder.Unlink(parent, "held"), 0);
  bool seen = false;
  std::string reserved;
  for (int i = 0; i < 50 && !seen; ++i) {
    Listing l = List(L"\\meta\\reserved");
    seen = l.find(hexName(held, "held")) != nullptr;
    reserved.clear();
    for (const std::wstring& n : l.names()) reserved += Narrow(n) + " ";
    if (!seen) Sleep(200);
  }
  EXPECT_TRUE(seen) << "no reserved entry for " << Narrow(hexName(held, "held")) << " in "
                    << reserved;
  holder.CloseFiles({heldInode});
  holder.Close();
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// Master A restarts between two listings of the same connection: the second one still shows
// the folder's entries, and no box appears.
TEST_F(BrowseCluster, MasterRestartBetweenTwoListings) {
  MFS_REQUIRE_CLUSTER_SCRIPT();
  const auto& c = mfs::test::Cluster();
  Shell("mkdir -p " + Mounted("r") + "; printf 1 > " + Mounted("r/file"));
  Ini(Section("c", c.port));
  Robot robot(60000);
  const std::wstring folder = L"\\c\\" + Widen(base_) + L"\\r";
  const std::vector<std::wstring> expected = {L".", L"file"};
  EXPECT_EQ(List(folder).names(), expected);
  ASSERT_EQ(0, mfs::test::RunClusterScript("master-restart"));
  EXPECT_EQ(List(folder).names(), expected);
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

// The link to the master drops between two listings (an idle drop, a restart's closed
// socket), here through a relay that cuts it: the second listing registers again and shows
// the folder's entries, with no box. Unlike a restart this needs no reach over the daemons.
TEST_F(BrowseCluster, LinkCutBetweenTwoListings) {
  const auto& c = mfs::test::Cluster();
  Shell("mkdir -p " + Mounted("cut") + "; printf 1 > " + Mounted("cut/file"));
  mfs::test::MasterProxy proxy(c.masterIp(), c.port);
  Ini("[p]\r\nhost=127.0.0.1\r\nport=" + std::to_string(proxy.port()) + "\r\n");
  Robot robot;
  const std::wstring folder = L"\\p\\" + Widen(base_) + L"\\cut";
  const std::vector<std::wstring> expected = {L".", L"file"};
  EXPECT_EQ(List(folder).names(), expected);
  proxy.CutAtNext(mfs::CLTOMA_FUSE_LOOKUP);  // the first request of the next listing
  EXPECT_EQ(List(folder).names(), expected);
  EXPECT_EQ(proxy.cuts(), 1);
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

}  // namespace
}  // namespace testhost
