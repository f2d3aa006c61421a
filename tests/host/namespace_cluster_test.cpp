// The editing exports through the test host against the test cluster: folders made, removed
// and deleted with the boxes the user sees, the properties dialog changing exactly what the
// user changed, "open" on files and links, and purging a trash entry. The master's own view,
// read with a root session of the client library, is the judge.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cluster_env.h"
#include "host_language.h"
#include "plugin_host.h"
#include "robot.h"
#include "session/mfs_client.h"
#include "unix_tools.h"

namespace testhost {
namespace {

using mfs::TMfsClient;
using mfs::TUnixAttrs;

constexpr int kUidEdit = 1031, kGidEdit = 1032, kGoalBase = 4000;
const wchar_t kErrorCaption[] = L"MooseFS - error";

// The folder that scripts/cluster-tests.sh exports with goal limits 2-3 around the 32-bit leg,
// whose namespace cannot reload the master (the daemons run as another user).
const char kPreparedLimitsFolder[] = "/goal-limits";

std::wstring W(const std::string& s) {
  std::u16string u = mfs::Utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string Hex8(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%08X", v);
  return b;
}

// What the master keeps of an entry that the dialog may change.
struct Seen {
  uint32_t mode = 0, uid = 0, gid = 0;
  uint8_t goal = 0;
  int32_t ctime = 0;
  bool operator==(const Seen& o) const {
    return mode == o.mode && uid == o.uid && gid == o.gid && goal == o.goal;
  }
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "mode 0" << std::oct << s.mode << std::dec << " uid " << s.uid << " gid " << s.gid
            << " goal " << int(s.goal);
}

class NamespaceCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    MFS_REQUIRE_CLUSTER();
    TESTHOST_REQUIRE_DISPLAY();
    judge_ = Session(false, "/");
    ASSERT_TRUE(judge_);
    base_ = "h10-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    baseInode_ = MkDir(1, base_, 0777);
    ASSERT_NE(0u, baseInode_);
    const auto& c = mfs::test::Cluster();
    const std::string at = "host=" + c.master + "\r\nport=" + std::to_string(c.port) + "\r\n";
    ASSERT_TRUE(WriteFileBytes(dir_.File(L"moosefs.ini"),
                               "[c]\r\n" + at + "[acct]\r\n" + at +
                                   "uid=1234\r\ngid=567\r\ndmode=750\r\n[meta]\r\n" + at +
                                   "meta=1\r\n[lim]\r\n" + at + "path=/" + base_ +
                                   "/lim\r\n[glim]\r\n" + at + "path=" + kPreparedLimitsFolder +
                                   "\r\n"));
    ASSERT_TRUE(lang_.Use(dir_, false));
    ASSERT_TRUE(host_.Load()) << host_.LastError();
    ASSERT_TRUE(host_.Init(dir_.File(L"wincmd.ini"))) << host_.LastError();
  }

  std::unique_ptr<TMfsClient> Session(bool meta, const std::string& path) {
    const auto& c = mfs::test::Cluster();
    auto s = std::make_unique<TMfsClient>(false, nullptr);
    s->SetHostPort(mfs::Utf8ToUtf16(c.master), mfs::Utf8ToUtf16(std::to_string(c.port)));
    s->SetMetaSession(meta);
    s->SetPath(mfs::Utf8ToUtf16(path));
    if (s->Connect() != 0) return nullptr;
    return s;
  }

  uint32_t MkDir(uint32_t parent, const std::string& name, uint16_t mode) {
    uint32_t inode = 0;
    TUnixAttrs a;
    EXPECT_EQ(0, judge_->MkDir(parent, name, 0, inode, a)) << name;
    a.attr_mode = mode;
    EXPECT_EQ(0, judge_->SetAttr(inode, 0, 2, 0, a)) << name;
    return inode;
  }
  uint32_t MkFile(uint32_t parent, const std::string& name) {
    uint32_t inode = 0;
    TUnixAttrs a;
    EXPECT_EQ(0, judge_->MkNod(parent, name, 'f', 0644, 0, inode, a)) << name;
    return inode;
  }
  void Link(uint32_t parent, const std::string& name, const std::string& target) {
    uint32_t inode = 0;
    TUnixAttrs a;
    EXPECT_EQ(0, judge_->SymLink(parent, name, target, inode, a)) << name;
  }
  // The entry below the base folder, links not followed; inode 0 when it is not there.
  uint32_t Inode(const std::string& rel, TUnixAttrs* attrs = nullptr) {
    uint32_t parent = 0, inode = 0;
    TUnixAttrs a;
    const std::u16string p = mfs::Utf8ToUtf16(base_ + "/" + rel);
    if (!judge_->PathRessolve(p.c_str(), nullptr, parent, inode, a, false)) return 0;
    if (attrs) *attrs = a;
    return inode;
  }
  Seen Look(const std::string& rel) {
    Seen s;
    TUnixAttrs a;
    const uint32_t inode = Inode(rel, &a);
    EXPECT_NE(0u, inode) << rel;
    s.mode = a.attr_mode & 07777u;
    s.uid = a.attr_uid;
    s.gid = a.attr_gid;
    s.ctime = a.attr_ctime;
    EXPECT_EQ(0, judge_->GetGoal(inode, s.goal));
    return s;
  }
  std::wstring HostPath(const char* conn, const std::string& rel) {
    std::wstring out = L"\\" + W(conn) + L"\\" + W(base_);
    if (!rel.empty()) out += L"\\" + W(rel);
    for (auto& ch : out)
      if (ch == L'/') ch = L'\\';
    return out;
  }

  // One export on the host thread, with the boxes the robot expects.
  int Call(const std::function<int()>& f, std::vector<RobotStep> steps) {
    Robot robot(20000, false);
    for (auto& s : steps) robot.Expect(s);
    robot.Start();
    const int r = host_.OnHostThread(f);
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    return r;
  }
  int MkDirW(std::wstring path, std::vector<RobotStep> steps = {}) {
    auto fn = host_.Export<TFsMkDirWFn>("FsMkDirW");
    return Call([&] { return int(fn(&path[0])); }, steps);
  }
  int RmDirW(std::wstring path, std::vector<RobotStep> steps = {}) {
    auto fn = host_.Export<TFsRemoveDirWFn>("FsRemoveDirW");
    return Call([&] { return int(fn(&path[0])); }, steps);
  }
  int DeleteW(std::wstring path, std::vector<RobotStep> steps = {}) {
    auto fn = host_.Export<TFsDeleteFileWFn>("FsDeleteFileW");
    return Call([&] { return int(fn(&path[0])); }, steps);
  }
  int ExecuteW(wchar_t* buf, const wchar_t* verb, std::vector<RobotStep> steps = {}) {
    auto fn = host_.Export<TFsExecuteFileWFn>("FsExecuteFileW");
    std::wstring v = verb;
    return Call([&] { return fn(nullptr, buf, &v[0]); }, steps);
  }
  int Properties(const std::wstring& path, RobotStep step) {
    wchar_t buf[MAX_PATH] = {};
    wcsncpy(buf, path.c_str(), MAX_PATH - 1);
    return ExecuteW(buf, L"properties", {step});
  }

  static RobotStep Box(const wchar_t* text) { return RobotStep::Box(kErrorCaption, text); }

  std::unique_ptr<TMfsClient> judge_;
  std::string base_;
  uint32_t baseInode_ = 0;
  TempDir dir_;
  HostLanguage lang_;
  PluginHost host_{PluginHost::BuiltPluginPath()};
};

TEST_F(NamespaceCluster, MakeRemoveAndDeleteWithTheirBoxes) {
  const uint32_t full = MkDir(baseInode_, "full", 0755);
  MkFile(full, "inside");
  MkDir(baseInode_, "empty", 0755);
  MkFile(baseInode_, "file");

  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
    std::function<void()> check;
  };
  auto gone = [this](const char* rel) { return [this, rel] { EXPECT_EQ(0u, Inode(rel)) << rel; }; };
  auto there = [this](const char* rel) { return [this, rel] { EXPECT_NE(0u, Inode(rel)) << rel; }; };
  const Case cases[] = {
      {"new folder gets the connection's account and dmode",
       [&] { return MkDirW(HostPath("acct", "new")); }, -1,
       [&] {
         TUnixAttrs a;
         ASSERT_NE(0u, Inode("new", &a));
         EXPECT_EQ('d', a.attr_type);
         EXPECT_EQ(1234u, a.attr_uid);
         EXPECT_EQ(567u, a.attr_gid);
         EXPECT_EQ(0750u, a.attr_mode & 07777u);
       }},
      {"folder exists", [&] { return MkDirW(HostPath("c", "full"), {Box(L"Error MooseFS: File exists")}); },
       0, there("full/inside")},
      {"missing parent",
       [&] { return MkDirW(HostPath("c", "missing/new"), {Box(L"Error MooseFS: Can''t create path")}); },
       0, gone("missing")},
      {"remove a non-empty folder",
       [&] { return RmDirW(HostPath("c", "full"), {Box(L"Error MooseFS: Directory not empty")}); },
       0, there("full/inside")},
      {"remove an empty folder", [&] { return RmDirW(HostPath("c", "empty")); }, -1, gone("empty")},
      {"remove a missing folder",
       [&] { return RmDirW(HostPath("c", "empty"), {Box(L"Error MooseFS: No such file or directory")}); },
       0, [] {}},
      {"delete a file", [&] { return DeleteW(HostPath("c", "file")); }, -1, gone("file")},
      {"delete a missing file",
       [&] { return DeleteW(HostPath("c", "file"), {Box(L"Error MooseFS: No such file or directory")}); },
       0, [] {}},
      {"delete below a missing folder",
       [&] { return DeleteW(HostPath("c", "missing/file"), {Box(L"Error MooseFS: Can''t create path")}); },
       0, [] {}},
      {"remove the top of a connection", [&] { return RmDirW(L"\\c\\"); }, 0, [] {}},
      {"meta: make a folder", [&] { return MkDirW(L"\\meta\\trash\\x"); }, 0, [] {}},
      {"meta: remove a folder", [&] { return RmDirW(L"\\meta\\trash"); }, 0, [] {}},
      {"meta: delete outside the trash", [&] { return DeleteW(L"\\meta\\reserved\\0000002A|x"); },
       0, [] {}},
      {"meta: delete the undelete folder", [&] { return DeleteW(L"\\meta\\trash\\undel"); }, 0,
       [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, c.call());
    c.check();
  }
}

// A port that is no number from 1 to 65535 fails the connection with the connect box; none
// reaches the master (74957 is the master's 9421 modulo 65536).
TEST_F(NamespaceCluster, PortOutsideOneTo65535FailsTheConnection) {
  const auto& c = mfs::test::Cluster();
  const char* const ports[] = {"74957", "0", "-1", "abc", "65536"};
  std::string sections;
  for (size_t i = 0; i < std::size(ports); ++i)
    sections += "[p" + std::to_string(i) + "]\r\nhost=" + c.master + "\r\nport=" + ports[i] +
                "\r\n";
  ASSERT_EQ(74957 % 65536, int(c.port));
  const std::wstring ini = dir_.File(L"moosefs.ini");
  ASSERT_TRUE(WriteFileBytes(ini, ReadFileBytes(ini) + sections));
  for (size_t i = 0; i < std::size(ports); ++i) {
    SCOPED_TRACE(ports[i]);
    const std::string conn = "p" + std::to_string(i);
    EXPECT_EQ(0, MkDirW(HostPath(conn.c_str(), "new"),
                        {RobotStep::Box(kErrorCaption, L"Can''t connect with serwer!")}));
    EXPECT_EQ(0u, Inode("new"));
  }
}

// Each change in the dialog reaches the master alone; an untouched OK sends nothing (the
// change time stays), and a folder's sticky bit survives the dialog.
TEST_F(NamespaceCluster, PropertiesChangeExactlyWhatTheUserChanged) {
  MkFile(baseInode_, "f");
  MkDir(baseInode_, "sticky", 01777);
  const auto wait = [](HWND, const SeenWindow&) { Sleep(1100); };  // a change would move ctime
  struct Case {
    const char* what;
    const char* entry;
    std::function<void(RobotStep&)> act;
    std::function<void(Seen&)> expect;
    bool sameCtime;
  };
  const Case cases[] = {
      {"untouched OK on a file", "f", [&](RobotStep& s) { s.Inspect(wait); }, [](Seen&) {}, true},
      {"gid", "f", [](RobotStep& s) { s.Fill(ControlRef::Id(kGidEdit), L"55"); },
       [](Seen& e) { e.gid = 55; }, false},
      {"uid", "f", [](RobotStep& s) { s.Fill(ControlRef::Id(kUidEdit), L"66"); },
       [](Seen& e) { e.uid = 66; }, false},
      {"other write", "f", [](RobotStep& s) { s.Check(ControlRef::Id(3008), true); },
       [](Seen& e) { e.mode |= 02; }, false},
      {"goal", "f", [](RobotStep& s) { s.Check(ControlRef::Id(kGoalBase + 1), true); },
       [](Seen& e) { e.goal = 1; }, false},
      {"cancel", "f",
       [](RobotStep& s) {
         s.Fill(ControlRef::Id(kUidEdit), L"9").Check(ControlRef::Id(kGoalBase + 3), true);
         s.Press(ControlRef::Id(IDCANCEL));
       },
       [](Seen&) {}, false},
      {"untouched OK on a sticky folder", "sticky", [&](RobotStep& s) { s.Inspect(wait); },
       [](Seen&) {}, true},
      {"mode change on a sticky folder", "sticky",
       [](RobotStep& s) { s.Check(ControlRef::Id(3009), false); },
       [](Seen& e) { e.mode = 01776; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seen expected = Look(c.entry);
    RobotStep step = RobotStep::Dialog(L"Properties");
    c.act(step);
    EXPECT_EQ(0, Properties(HostPath("c", c.entry), step));
    const Seen after = Look(c.entry);
    c.expect(expected);
    EXPECT_EQ(expected, after);
    if (c.sameCtime) {
      EXPECT_EQ(expected.ctime, after.ctime) << "an untouched dialog sent a change";
    }
  }
}

// A change the master refuses is shown, not passed over in silence: the goal answer counts
// the nodes it was not permitted to change.
TEST_F(NamespaceCluster, RefusedChangesShowTheirBox) {
  MkFile(baseInode_, "f");  // root's file; the connection "acct" is user 1234
  const Seen before = Look("f");
  struct Case {
    const char* what;
    std::function<void(RobotStep&)> act;
  };
  const Case cases[] = {
      {"goal", [](RobotStep& s) { s.Check(ControlRef::Id(kGoalBase + 1), true); }},
      {"owner", [](RobotStep& s) { s.Fill(ControlRef::Id(kUidEdit), L"9"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RobotStep step = RobotStep::Dialog(L"Properties");
    c.act(step);
    wchar_t buf[MAX_PATH] = {};
    wcsncpy(buf, HostPath("acct", "f").c_str(), MAX_PATH - 1);
    EXPECT_EQ(0, ExecuteW(buf, L"properties",
                          {step, Box(L"Error MooseFS: Operation not permitted")}));
    EXPECT_EQ(before, Look("f"));
  }
}

// An export line with goal limits: the buttons outside them are disabled, and a goal picked
// within them is set. Where this process may reload the master it adds the line itself;
// elsewhere it uses the prepared folder.
TEST_F(NamespaceCluster, GoalButtonsFollowTheExportsLimits) {
  // The master takes a reloaded export line in a moment.
  auto limited = [this](const std::string& folder, int tries) {
    for (int i = 0; i < tries; ++i) {
      auto s = Session(false, folder);
      if (s && s->MinGoal() == 2 && s->MaxGoal() == 3) return true;
      Sleep(200);
    }
    return false;
  };
  // The cluster is shared with the tests that follow: an added line goes again at the end,
  // whatever happens (a line left for a folder that is later removed changes what the master
  // gives to every later session).
  struct RestoreExports {
    std::string dir;
    ~RestoreExports() {
      if (dir.empty()) return;
      RunUnixShell("if [ -f " + dir + "/mfsexports.cfg.orig ]; then mv " + dir +
                       "/mfsexports.cfg.orig " + dir + "/mfsexports.cfg && mfsmaster -c " + dir +
                       "/mfsmaster.cfg reload && sleep 1; fi",
                   20000, nullptr);
    }
  } restore;
  std::string folder = kPreparedLimitsFolder;
  std::wstring conn = L"glim";
  // A leg that finds the prepared folder uses it, and reloads the master itself only where
  // none was prepared: from a 32-bit process running directly, the sessions opened right after
  // its own reload could not be made for seconds (no connect reached the master; not yet
  // understood, and no plug-in path reloads a master).
  if (CanActOnClusterDaemons() && !limited(folder, 1)) {
    folder = "/" + base_ + "/lim";
    conn = L"lim";
    MkDir(baseInode_, "lim", 0777);
    const std::string dir = mfs::test::Cluster().clusterDir + "/master-a";
    restore.dir = dir;
    std::string out;
    ASSERT_TRUE(RunUnixShell("cp " + dir + "/mfsexports.cfg " + dir + "/mfsexports.cfg.orig && " +
                                 "printf '%s\\n' '* " + folder +
                                 " rw,alldirs,admin,maproot=0:0,mingoal=2,maxgoal=3' >> " + dir +
                                 "/mfsexports.cfg && mfsmaster -c " + dir + "/mfsmaster.cfg reload",
                             20000, &out))
        << out;
    ASSERT_TRUE(limited(folder, 50)) << "the master did not take the export line";
    judge_ = Session(false, "/");  // the reload dropped the sessions it had
    ASSERT_TRUE(judge_);
  } else if (!limited(folder, 15)) {
    MFS_SKIP_OR_FAIL_IN_CI("the master's exports cannot be changed from here, and "
                           << folder
                           << " has no export line with goal limits 2-3 "
                              "(scripts/cluster-tests.sh adds one for the 32-bit leg)");
  }
  uint32_t parent = 0, dirInode = 0;
  TUnixAttrs a;
  const std::u16string f16 = mfs::Utf8ToUtf16(folder);
  ASSERT_TRUE(judge_->PathRessolve(f16.c_str(), nullptr, parent, dirInode, a, true) && dirInode);
  const uint32_t file = MkFile(dirInode, base_);  // a name of this run: the folder may be shared

  std::vector<int> enabled;
  RobotStep step = RobotStep::Dialog(L"Properties");
  step.Inspect([&](HWND dlg, const SeenWindow&) {
        for (int g = 1; g <= 9; ++g)
          if (IsWindowEnabled(GetDlgItem(dlg, kGoalBase + g))) enabled.push_back(g);
      })
      .Check(ControlRef::Id(kGoalBase + 3), true);
  EXPECT_EQ(0, Properties(L"\\" + conn + L"\\" + W(base_), step));
  EXPECT_EQ((std::vector<int>{2, 3}), enabled);
  uint8_t goal = 0;
  EXPECT_EQ(0, judge_->GetGoal(file, goal));
  EXPECT_EQ(3, goal);
}

TEST_F(NamespaceCluster, OpenFilesAndLinks) {
  MkFile(baseInode_, "f");
  MkDir(baseInode_, "sub", 0755);
  Link(baseInode_, "lnk", "sub");
  Link(baseInode_, "up", "../../" + base_ + "/sub");
  const std::string l1(200, 'a'), l2(200, 'b');
  MkDir(MkDir(baseInode_, l1, 0755), l2, 0755);
  Link(baseInode_, "far", l1 + "/" + l2);
  struct Case {
    const char* what;
    std::wstring path;
    const wchar_t* verb;
    int result;
    std::wstring after;  // empty: the buffer stays as it was
  };
  const Case cases[] = {
      {"file", HostPath("c", "f"), L"open", -1, L""},
      {"folder", HostPath("c", "sub"), L"open", -2, L""},
      {"link to a folder", HostPath("c", "lnk"), L"open", -2, HostPath("c", "sub")},
      {"link that climbs", HostPath("c", "up"), L"open", 1, L""},
      {"link too long for the host", HostPath("c", "far"), L"open", 1, L""},
      {"missing entry", HostPath("c", "missing"), L"open", 1, L""},
      {"verb in another case", HostPath("c", "f"), L"Open", 1, L""},
      {"meta connection", L"\\meta\\trash", L"open", 0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wchar_t buf[MAX_PATH];
    wmemset(buf, L'#', MAX_PATH);
    wcscpy(buf, c.path.c_str());
    const std::vector<wchar_t> before(buf, buf + MAX_PATH);
    EXPECT_EQ(c.result, ExecuteW(buf, c.verb));
    if (c.after.empty()) {
      EXPECT_TRUE(std::equal(before.begin(), before.end(), buf)) << Narrow(buf);
    } else {
      EXPECT_EQ(c.after, std::wstring(buf));
    }
  }
}

// Deleting a trash entry purges it. The inode prefix is all that counts: what follows it may
// hold '/' (older masters name trash entries by their path).
TEST_F(NamespaceCluster, DeletingATrashEntryPurgesIt) {
  auto meta = Session(true, "/");
  ASSERT_TRUE(meta);
  auto inTrash = [&](uint32_t inode) {
    mfs::TMfsPkt pkt;
    meta->PacketInit(pkt);
    const uint8_t* d = nullptr;
    uint32_t n = 0, ino = 0;
    EXPECT_EQ(0, meta->GetTrash(pkt, d, n, true));
    mfs::TMfsName name;
    bool found = false;
    while (TMfsClient::GetTrashItem(d, n, ino, name) == 0) found = found || ino == inode;
    meta->PacketFree(pkt);
    return found;
  };
  for (const char* tail : {"|plain", "|with/slash/in/it"}) {
    SCOPED_TRACE(tail);
    const uint32_t inode = MkFile(baseInode_, "t");
    ASSERT_EQ(0, judge_->SetTrashTime(inode, 3600));
    ASSERT_EQ(0, judge_->Unlink(baseInode_, "t"));
    ASSERT_TRUE(inTrash(inode));
    std::string lower = Hex8(inode);
    for (auto& ch : lower) ch = char(tolower(ch));
    if (lower != Hex8(inode)) {
      EXPECT_EQ(0, DeleteW(L"\\meta\\trash\\" + W(lower + tail)));
      EXPECT_TRUE(inTrash(inode)) << "a lower-case prefix purged";
    }
    EXPECT_EQ(-1, DeleteW(L"\\meta\\trash\\" + W(Hex8(inode) + tail)));
    EXPECT_FALSE(inTrash(inode));
  }
}

}  // namespace
}  // namespace testhost
