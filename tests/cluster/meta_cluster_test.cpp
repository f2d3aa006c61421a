// Metadata requests against the real cluster, with its mfsmount as the independent view:
// a tree with UTF-8 names, sized files, links, a loop and a FIFO listed with attributes;
// rename, snapshot, trash, undelete and purge; reserved files; paths through links; space
// statistics; chunk locations of a written and of a sparse file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cluster_env.h"
#include "mount_oracle.h"
#include "platform/platform.h"
#include "session/mfs_client.h"

#ifndef _WIN32
#include <sys/statvfs.h>
#endif

namespace mfs::test {
namespace {

#ifdef _WIN32
// Checks the client's metadata requests against a running cluster, using its mount as a second
// view of the same objects. SetUp connects one normal session and creates a fresh working folder;
// each test builds its entries inside it through the Look, Dir, Link and List helpers and then
// compares them with what MountOracle reads. Tests that need trash, reserved-file or
// detached-inode requests open a second session, registered as a meta session, into meta. TearDown
// destroys both sessions before NetCleanup. The build tag keeps folder names of the win and native
// runs apart.
constexpr const char* kBuild = "win";
#else
constexpr const char* kBuild = "native";
#endif

// Inode number paired with the attributes a create, lookup or listing call fills in; inode stays 0
// when nothing set it.
struct Node {
  uint32_t inode = 0;
  TUnixAttrs attrs;
};

class MetaCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    MFS_REQUIRE_CLUSTER();
    ASSERT_EQ(NetStartup(), 0);
    // Set only after NetStartup succeeded, so TearDown calls NetCleanup only when there is
    // something to clean up.
    started_ = true;
    c = Session(false);
    ASSERT_TRUE(c);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Unique per test, build and moment, e.g. "meta-TreeIsListedAsTheMountShowsIt-native-123456",
    // so repeated runs never meet an old folder.
    dir = std::string("meta-") + info->name() + "-" + kBuild + "-" + std::to_string(TickCount());
    Node d;
    // Parent inode 1 is the folder the mount's relative paths such as dir start from; later paths
    // like "/" + dir resolve to this folder.
    ASSERT_EQ(c->MkDir(1, dir, 0, d.inode, d.attrs), 0);
    dirInode = d.inode;
  }
  void TearDown() override {
    // Sessions go first, the reverse of the set-up order, so no client outlives the network layer.
    c.reset();
    meta.reset();
    if (started_) NetCleanup();
  }

  // Builds a client for the master host and port of the cluster settings; metaSession picks the
  // kind of registration. A failed Connect yields nullptr, which callers check with ASSERT_TRUE.
  std::unique_ptr<TMfsClient> Session(bool metaSession) {
    const ClusterEnv& e = Cluster();
    auto s = std::make_unique<TMfsClient>(false, nullptr);
    s->SetHostPort(Utf8ToUtf16(e.master), Utf8ToUtf16(std::to_string(e.port)));
    s->SetMetaSession(metaSession);
    if (s->Connect() != 0) return nullptr;
    return s;
  }
  MountOracle Mount() const { return MountOracle(Cluster().mount); }

  // Look, Dir and Link use EXPECT, not ASSERT: a failure is recorded with the name, and the test
  // goes on with whatever the call left in the Node.
  Node Look(uint32_t parent, const std::string& name) {
    Node n;
    EXPECT_EQ(c->Lookup(parent, name, n.inode, n.attrs), 0) << name;
    return n;
  }
  Node Dir(uint32_t parent, const std::string& name) {
    Node n;
    EXPECT_EQ(c->MkDir(parent, name, 0, n.inode, n.attrs), 0) << name;
    return n;
  }
  Node Link(uint32_t parent, const std::string& name, const std::string& target) {
    Node n;
    EXPECT_EQ(c->SymLink(parent, name, target, n.inode, n.attrs), 0) << name;
    return n;
  }
  // Reads one GetDirPlus packet and decodes it entry by entry; GetDirPlusItem advances d and
  // lowers n until it returns nonzero. The entries are collected before PacketFree releases the
  // packet.
  std::vector<std::pair<std::string, Node>> List(uint32_t inode) {
    std::vector<std::pair<std::string, Node>> out;
    TMfsPkt pkt;
    c->PacketInit(pkt);
    const uint8_t* d = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(c->GetDirPlus(pkt, inode, d, n, true), 0);
    TMfsName name;
    Node e;
    while (TMfsClient::GetDirPlusItem(d, n, e.inode, name, e.attrs) == 0) out.emplace_back(name, e);
    EXPECT_EQ(n, 0u) << "the listing decodes to its end";
    c->PacketFree(pkt);
    return out;
  }
  std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }
  // Whether the trash (seen through the meta session) holds inode, and its name there.
  bool InTrash(uint32_t inode, std::string& name) {
    TMfsPkt pkt;
    meta->PacketInit(pkt);
    const uint8_t* d = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(meta->GetTrash(pkt, d, n, true), 0);
    bool found = false;
    uint32_t ino;
    TMfsName nm;
    while (TMfsClient::GetTrashItem(d, n, ino, nm) == 0) {
      if (ino == inode) {
        found = true;
        name = nm;
      }
    }
    meta->PacketFree(pkt);
    return found;
  }

  // meta stays null until a test assigns it; the tests that do so need meta-only requests.
  std::unique_ptr<TMfsClient> c, meta;
  std::string dir;
  uint32_t dirInode = 0;
  bool started_ = false;
};

// Compares one of our entries with what the mount shows for it.
void ExpectSame(const std::string& name, const Node& ours, const MountEntry& m) {
  SCOPED_TRACE(name);
  // Type letters as used here: 'd' folder, 'f' file, 'l' link, 'q' FIFO.
  const uint8_t t = ours.attrs.attr_type;
  if (!m.full) {  // the Windows view: directories and regular files only
    if (t == 'd') {
      EXPECT_TRUE(m.isDir);
    }
    if (t == 'f') {
      EXPECT_FALSE(m.isDir);
      EXPECT_EQ(m.size, ours.attrs.attr_length);
    }
    return;
  }
  EXPECT_EQ(m.isDir, t == 'd');
  EXPECT_EQ(m.isFile, t == 'f');
  EXPECT_EQ(m.isLink, t == 'l');
  EXPECT_EQ(m.isFifo, t == 'q');
  // The top bits of the mode word are the master's own flags.
  EXPECT_EQ(m.perm, ours.attrs.attr_mode & 0777u);
  EXPECT_EQ(m.uid, ours.attrs.attr_uid);
  EXPECT_EQ(m.gid, ours.attrs.attr_gid);
  EXPECT_EQ(m.nlink, ours.attrs.attr_nlink);
  EXPECT_EQ(m.mtime, ours.attrs.attr_mtime);
  EXPECT_EQ(m.ctime, ours.attrs.attr_ctime);
  EXPECT_EQ(m.ino, ours.inode);
  if (t == 'f' || t == 'l') {
    EXPECT_EQ(m.size, ours.attrs.attr_length);
  }
  if (t == 'q') {
    // A FIFO holds no data, so the master reports length 0 while the mount's size is not compared.
    EXPECT_EQ(ours.attrs.attr_length, 0u);
  }
}

TEST_F(MetaCluster, TreeIsListedAsTheMountShowsIt) {
  const MountOracle mount = Mount();
  const Node sub = Dir(dirInode, "sub");
  Dir(Dir(sub.inode, "deeper").inode, "deepest");
  const Node lodz = Dir(dirInode, "Łódź");
  const std::string polish = "zażółć gęślą jaźń.txt";
  // Two files get their size by MkNod plus Truncate, with no data written: 1000 bytes in the
  // folder and 70000 in Łódź; Truncate returns the new length in f.attrs.
  for (auto [parent, name, size] : {std::make_tuple(dirInode, polish, uint64_t(1000)),
                                    std::make_tuple(lodz.inode, std::string("plik ąę.bin"), uint64_t(70000))}) {
    Node f;
    ASSERT_EQ(c->MkNod(parent, name, 'f', 0, 0, f.inode, f.attrs), 0);
    ASSERT_EQ(c->Truncate(f.inode, false, size, f.attrs), 0);
    EXPECT_EQ(f.attrs.attr_length, size);
  }
  for (uint64_t size : {0, 1, 65537}) {
    // Files named data0, data1 and data65537 are written through the mount, so their attributes
    // come from the mount side.
    ASSERT_TRUE(mount.WriteFile(dir + "/data" + std::to_string(size), size, 1));
  }
  // The mount keeps the attributes of a file it has just written for up to a second (its
  // attribute cache), with a modification time of its own clock that may be a second past
  // the master's: it is asked again once they have expired.
  SleepMs(1200);
  // abs-link points through the mount's own absolute path; rel-link is relative to this folder.
  // loop-a and loop-b point at each other, so following them never ends, yet the listing still
  // shows them as links.
  Link(dirInode, "abs-link", mount.UnixPath(dir + "/sub/deeper"));
  Link(dirInode, "rel-link", "sub/deeper");
  Link(dirInode, "loop-a", "loop-b");
  Link(dirInode, "loop-b", "loop-a");
  Node fifo;
  ASSERT_EQ(c->MkNod(dirInode, "fifo", 'q', 0640, 0, fifo.inode, fifo.attrs), 0);
  EXPECT_EQ(fifo.attrs.attr_type, 'q');

  for (const std::string& where : {dir, dir + "/Łódź", dir + "/sub"}) {
    uint32_t parent, inode;
    TUnixAttrs a;
    // The last argument true follows links; these three paths contain none.
    ASSERT_TRUE(c->PathRessolve(U(where).c_str(), nullptr, parent, inode, a, true)) << where;
    const auto ours = List(inode);
    ASSERT_GE(ours.size(), 2u);
    EXPECT_EQ(ours[0].first, ".");
    EXPECT_EQ(ours[1].first, "..");
    EXPECT_EQ(ours[0].second.inode, inode);
    const auto shown = mount.List(where);
    ASSERT_FALSE(shown.empty()) << where;
    // The first entry tells whether the whole listing came from the full view, since one listing
    // comes from one view.
    const bool fullView = shown.begin()->second.full;
    size_t compared = 0;
    for (size_t i = 2; i < ours.size(); ++i) {
      const auto& [name, node] = ours[i];
      auto m = shown.find(name);
      const bool plain = node.attrs.attr_type == 'f' || node.attrs.attr_type == 'd';
      if (m == shown.end()) {
        // The Windows view leaves out links and FIFOs it cannot open.
        EXPECT_TRUE(!plain && !fullView) << name << " is not shown";
        continue;
      }
      ExpectSame(name, node, m->second);
      ++compared;
    }
    // Every matched name counts once, so equality means each entry the mount shows was also in our
    // listing.
    EXPECT_EQ(compared, shown.size()) << "the mount shows nothing we do not list";
  }
  // Eleven entries besides "." and "..": sub, Łódź, the Polish-named file, data0, data1,
  // data65537, abs-link, rel-link, loop-a, loop-b and fifo.
  EXPECT_EQ(List(dirInode).size(), 2u + 11u);
}

TEST_F(MetaCluster, RenameSnapshotTrashUndeletePurge) {
  const MountOracle mount = Mount();
  ASSERT_TRUE(mount.WriteFile(dir + "/orig.txt", 5000, 7));
  std::string content;
  ASSERT_TRUE(mount.ReadFile(dir + "/orig.txt", content));
  const Node sub = Dir(dirInode, "sub");
  const Node orig = Look(dirInode, "orig.txt");

  Node moved;
  // A rename keeps the inode, which the next check relies on to follow the same file into the
  // trash.
  ASSERT_EQ(c->Rename(dirInode, "orig.txt", sub.inode, "moved.txt", moved.inode, moved.attrs), 0);
  EXPECT_EQ(moved.inode, orig.inode);
  MountEntry e;
  EXPECT_FALSE(mount.Stat(dir + "/orig.txt", e));
  EXPECT_TRUE(mount.Stat(dir + "/sub/moved.txt", e));

  ASSERT_EQ(c->FileSnapshot(orig.inode, dirInode, "copy.txt", 0), 0);
  std::string copy;
  ASSERT_TRUE(mount.ReadFile(dir + "/copy.txt", copy));
  EXPECT_EQ(copy, content);
  // The copy.txt name already exists, so a second snapshot to it is refused with 5 instead of
  // replacing it.
  EXPECT_EQ(c->FileSnapshot(orig.inode, dirInode, "copy.txt", 0), 5) << "the name is taken";

  uint32_t tt = 0;
  // A nonzero trash time makes the following unlink move the file to the trash rather than free
  // it.
  ASSERT_EQ(c->SetTrashTime(orig.inode, 3600), 0);
  ASSERT_EQ(c->GetTrashTime(orig.inode, tt), 0);
  EXPECT_EQ(tt, 3600u);
  ASSERT_EQ(c->Unlink(sub.inode, "moved.txt"), 0);
  EXPECT_FALSE(mount.Stat(dir + "/sub/moved.txt", e));

  // The meta session is opened only after the unlink, so its first trash listing already holds the
  // file.
  meta = Session(true);
  ASSERT_TRUE(meta);
  auto inTrash = [&](uint32_t inode, std::string& name) { return InTrash(inode, name); };
  std::string trashName;
  ASSERT_TRUE(inTrash(orig.inode, trashName));
  EXPECT_EQ(trashName, dir + "|sub|moved.txt") << "\"/\" comes as \"|\"";
  TUnixAttrs detached;
  ASSERT_EQ(meta->GetDetachedAttr(orig.inode, detached), 0);
  EXPECT_EQ(detached.attr_type, 'f');
  EXPECT_EQ(detached.attr_length, 5000u);
  char path[1024];
  ASSERT_EQ(meta->GetTrashPath(orig.inode, path, sizeof path), 0);
  EXPECT_EQ(std::string(path), dir + "/sub/moved.txt");
  char tiny[8];
  // An 8-byte buffer cannot hold the path; the call answers 40, and the next line shows the
  // session survives that answer.
  EXPECT_EQ(meta->GetTrashPath(orig.inode, tiny, sizeof tiny), 40);
  EXPECT_TRUE(meta->GetConnected());

  // Undel puts the file back under the path it had when deleted, sub/moved.txt, with its content.
  ASSERT_EQ(meta->Undel(orig.inode), 0);
  std::string back;
  ASSERT_TRUE(mount.ReadFile(dir + "/sub/moved.txt", back));
  EXPECT_EQ(back, content);
  EXPECT_FALSE(inTrash(orig.inode, trashName));

  ASSERT_EQ(c->Unlink(sub.inode, "moved.txt"), 0);
  ASSERT_TRUE(inTrash(orig.inode, trashName));
  ASSERT_EQ(meta->Purge(orig.inode), 0);
  EXPECT_FALSE(inTrash(orig.inode, trashName));
  // After a purge the inode is no longer in the trash, so a second purge fails.
  EXPECT_NE(meta->Purge(orig.inode), 0);
  EXPECT_TRUE(meta->GetConnected());
}

// A new file takes its name by LINK; only once that is made does its temporary name go by
// UNLINK, which then sends nothing to the trash (the file keeps a name) and leaves its trash
// time alone. A refused link's file is removed with its trash time 0 first: nothing stays in
// the trash.
TEST_F(MetaCluster, NamingByLinkThenTheTemporaryNameUnlinked) {
  uint32_t dirTrash = 0;
  ASSERT_EQ(c->GetTrashTime(dirInode, dirTrash), 0);
  ASSERT_NE(dirTrash, 0u) << "a file would not go to the trash";
  Node taken;
  ASSERT_EQ(c->Create(dirInode, "taken", 0, taken.inode, taken.attrs), 0);
  meta = Session(true);
  ASSERT_TRUE(meta);
  // Two rounds: "taken" already exists, so the link is refused with 5; "free" is new, so the link
  // succeeds.
  for (const char* target : {"taken", "free"}) {
    SCOPED_TRACE(target);
    Node temp;
    ASSERT_EQ(c->Create(dirInode, ".temp", 0, temp.inode, temp.attrs), 0);
    c->CloseFiles({});  // none stays open
    uint32_t tt = 0;
    ASSERT_EQ(c->GetTrashTime(temp.inode, tt), 0);
    EXPECT_EQ(dirTrash, tt) << "a new file takes its folder's trash time";
    TUnixAttrs attrs;
    const int32_t linked = c->Link(temp.inode, dirInode, target, attrs);
    int32_t unlinked = -1;
    if (linked == 0) {
      unlinked = c->Unlink(dirInode, ".temp");
    } else {
      // The trash time is set to 0 before the unlink runs, so the refused file is freed instead of
      // landing in the trash; in the other order it would stay there.
      c->Pipelined({[&] { c->SetTrashTime(temp.inode, 0); },
                    [&] { unlinked = c->Unlink(dirInode, ".temp"); }});
    }
    EXPECT_EQ(0, unlinked);
    std::string name;
    // In both rounds the temporary name is gone and its inode is not in the trash.
    EXPECT_FALSE(InTrash(temp.inode, name));
    Node t;
    EXPECT_NE(0, c->Lookup(dirInode, ".temp", t.inode, t.attrs));
    if (std::string(target) == "taken") {
      EXPECT_EQ(5, linked);
      EXPECT_EQ(taken.inode, Look(dirInode, "taken").inode);
      TUnixAttrs gone;
      EXPECT_NE(0, meta->GetDetachedAttr(temp.inode, gone)) << "the refused file is kept";
    } else {
      EXPECT_EQ(0, linked);
      const Node made = Look(dirInode, target);
      EXPECT_EQ(temp.inode, made.inode);
      // With .temp unlinked, the new name is the file's only link.
      EXPECT_EQ(1u, made.attrs.attr_nlink);
      ASSERT_EQ(c->GetTrashTime(made.inode, tt), 0);
      EXPECT_EQ(dirTrash, tt);
    }
  }
}

// A file the session holds open stays reserved when its last name goes: one opened by OPEN
// and one made and opened at once by CREATE alike.
TEST_F(MetaCluster, FileDeletedWhileOpenIsReserved) {
  const MountOracle mount = Mount();
  ASSERT_TRUE(mount.WriteFile(dir + "/held.bin", 3000, 3));
  struct Case {
    const char* what;
    std::string name;
    bool created;
  };
  std::vector<uint32_t> held;
  // "opened" uses the 3000-byte file written through the mount and opened by OpenCheck; "created"
  // is made empty by Create.
  for (const Case& k : {Case{"opened", "held.bin", false}, Case{"created", "made.bin", true}}) {
    SCOPED_TRACE(k.what);
    Node f;
    if (k.created) {
      ASSERT_TRUE(c->OffersCreate());
      ASSERT_EQ(c->Create(dirInode, k.name, 0640, f.inode, f.attrs), 0);
      EXPECT_EQ(f.attrs.attr_type, 'f');
      EXPECT_EQ(f.attrs.attr_mode & 0777, 0640);
      EXPECT_EQ(f.attrs.attr_length, 0u);
      uint32_t again = 0;
      TUnixAttrs ignored;
      EXPECT_EQ(c->Create(dirInode, k.name, 0640, again, ignored), 5) << "a taken name";
      EXPECT_EQ(Look(dirInode, k.name).inode, f.inode);
    } else {
      f = Look(dirInode, k.name);
      TUnixAttrs a;
      ASSERT_EQ(c->OpenCheck(f.inode, 1, a), 0);  // the session now holds it open
      EXPECT_EQ(a.attr_length, 3000u);
    }
    held.push_back(f.inode);
    // Trash time 0 keeps the unlinked file out of the trash, so being held open is what keeps it,
    // among the reserved files.
    ASSERT_EQ(c->SetTrashTime(f.inode, 0), 0);
    ASSERT_EQ(c->Unlink(dirInode, k.name), 0);

    // Assigning meta again replaces the previous round's meta session.
    meta = Session(true);
    ASSERT_TRUE(meta);
    TMfsPkt pkt;
    meta->PacketInit(pkt);
    const uint8_t* d = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(meta->GetReserved(pkt, d, n, true), 0);
    std::string name;
    uint32_t ino;
    TMfsName nm;
    while (TMfsClient::GetReservedItem(d, n, ino, nm) == 0) {
      if (ino == f.inode) name = nm;
    }
    meta->PacketFree(pkt);
    // The reserved name is the path with "|" in place of "/", e.g. dir + "|held.bin".
    EXPECT_EQ(name, dir + "|" + k.name);
    TUnixAttrs detached;
    ASSERT_EQ(meta->GetDetachedAttr(f.inode, detached), 0);
    // The opened file keeps the 3000 bytes written through the mount; the created one never got
    // data.
    EXPECT_EQ(detached.attr_length, k.created ? 0u : 3000u);
  }
  EXPECT_EQ(c->CloseFiles({}), 0);
}

TEST_F(MetaCluster, PathsResolveThroughLinks) {
  const MountOracle mount = Mount();
  // Gives the session the mount path, the prefix of the absolute target of the abs link.
  c->SetInfo(U(Cluster().mount));
  const Node a = Dir(dirInode, "a");
  const Node b = Dir(a.inode, "b");
  Node f;
  ASSERT_EQ(c->MkNod(b.inode, "f", 'f', 0, 0, f.inode, f.attrs), 0);
  const Node rel = Link(dirInode, "rel", "a");
  // up lives in a and points to ../a/b, so a/up reaches the same folder as a/b.
  Link(a.inode, "up", "../a/b");
  Link(dirInode, "abs", mount.UnixPath(dir + "/a/b"));
  Link(dirInode, "mid", "rel/up");  // a link whose target walks through two more links
  Link(dirInode, "loop1", "loop2");
  Link(dirInode, "loop2", "loop1");

  struct Case {
    std::string path;
    bool follow;
    uint32_t inode;  // 0: fails
  };
  // rel/b/f resolves even without following, because only a link in the last component is kept
  // unfollowed; rel itself gives the link's inode unfollowed and a's inode followed. loop1/x fails
  // even unfollowed, since a middle component must be followed.
  const Case cases[] = {
      {dir + "/a/b/f", true, f.inode},          {dir + "/rel/b/f", true, f.inode},
      {dir + "/rel/b/f", false, f.inode},       {dir + "/a/up/f", true, f.inode},
      {dir + "/abs/f", true, f.inode},          {dir + "/mid/f", true, f.inode},
      {"/" + dir + "/./a/../rel/b", true, b.inode}, {dir + "/rel", false, rel.inode},
      {dir + "/rel", true, a.inode},            {dir + "/loop1", true, 0},
      {dir + "/loop1/x", false, 0},             {dir + "/a/missing", true, 0},
  };
  for (const Case& k : cases) {
    uint32_t parent = 0, inode = 0;
    TUnixAttrs attrs;
    const bool ok = c->PathRessolve(U(k.path).c_str(), nullptr, parent, inode, attrs, k.follow);
    EXPECT_EQ(ok, k.inode != 0) << k.path;
    EXPECT_EQ(inode, k.inode) << k.path;
    MountEntry m;
    // The mount is asked only for followed paths that resolved and only in its full view; a path
    // ending on a link is skipped because the mount's stat keeps that last link.
    if (ok && k.follow && mount.Stat(k.path, m) && m.full) {
      // The mount resolves the same path itself (lstat keeps only a last link).
      if (!m.isLink) {
        EXPECT_EQ(m.ino, inode) << k.path;
      }
    }
  }
  uint32_t parent, inode;
  TUnixAttrs attrs;
  // FileExists reports the containing folder, here b reached through rel; a missing last name
  // answers 3.
  EXPECT_EQ(c->FileExists(U(dir + "/rel/b/f").c_str(), parent, inode, attrs), 0);
  EXPECT_EQ(parent, b.inode);
  EXPECT_EQ(c->FileExists(U(dir + "/rel/b/nothing").c_str(), parent, inode, attrs), 3);
  // Deleting through the abs link removes the file at a/b/f.
  EXPECT_EQ(c->FileDelete(U(dir + "/abs/f").c_str()), 0);
  MountEntry gone;
  EXPECT_FALSE(mount.Stat(dir + "/a/b/f", gone));
}

TEST_F(MetaCluster, SpaceAndDirectoryStatistics) {
  const MountOracle mount = Mount();
  ASSERT_TRUE(mount.WriteFile(dir + "/three-mib", 3u << 20, 5));
  ASSERT_TRUE(mount.WriteFile(dir + "/small", 1000, 5));
  Dir(dirInode, "empty");
  int64_t total, avail, trash, reserved;
  uint32_t inodes;
  ASSERT_EQ(c->StatFs(total, avail, trash, reserved, inodes), 0);
  EXPECT_GT(total, 0);
  EXPECT_GT(avail, 0);
  EXPECT_LE(avail, total);
  EXPECT_GE(trash, 0);
  EXPECT_GT(inodes, 4u);
#ifndef _WIN32
  struct statvfs v;
  ASSERT_EQ(statvfs(Cluster().mount.c_str(), &v), 0);
  // Total bytes as the mount reports them, blocks times fragment size; the master's total may
  // differ by 0.1 %.
  const double shown = double(v.f_blocks) * double(v.f_frsize);
  EXPECT_NEAR(double(total), shown, shown * 0.001) << "the mount reports the same total";
#endif
  uint32_t dinodes, ddirs, dfiles, dchunks;
  uint64_t dlength, dsize;
  ASSERT_EQ(c->StatDir(dirInode, dinodes, ddirs, dfiles, dchunks, dlength, dsize), 0);
  // Two files (three-mib and small), two folders (dir and empty), four inodes, one chunk for each
  // file, and a length of 3145728 + 1000 = 3146728 bytes.
  EXPECT_EQ(dfiles, 2u);
  EXPECT_EQ(ddirs, 2u) << "the folder itself and its sub-folder";
  EXPECT_EQ(dinodes, 4u);
  EXPECT_EQ(dchunks, 2u);
  EXPECT_EQ(dlength, (3u << 20) + 1000u);
  EXPECT_GE(dsize, dlength);
}

TEST_F(MetaCluster, ChunkLocationsOfWrittenAndSparseFiles) {
  const MountOracle mount = Mount();
  ASSERT_TRUE(mount.WriteFile(dir + "/written", 100000, 9));
  // The file's length ends one byte past sparseAt, the last case field, with chunks 0 and 1 never
  // written.
  const uint64_t sparseAt = 2 * MFSCHUNKSIZE + 12345;  // data only in the third chunk
  ASSERT_TRUE(mount.WriteSparse(dir + "/sparse", sparseAt, 0x5A));
  const ClusterEnv& env = Cluster();

  struct Case {
    const char* file;
    uint32_t chunk;
    bool hole;
    uint64_t size;
  };
  const Case cases[] = {
      {"written", 0, false, 100000},
      {"sparse", 0, true, sparseAt + 1},
      {"sparse", 1, true, sparseAt + 1},
      {"sparse", 2, false, sparseAt + 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.file) + " chunk " + std::to_string(k.chunk));
    const Node f = Look(dirInode, k.file);
    uint64_t size, id;
    uint32_t ver;
    THostList list;
    uint16_t count;
    ASSERT_EQ(c->ReadChunk(f.inode, k.chunk, size, id, ver, list, count), 0);
    EXPECT_EQ(size, k.size);
    if (k.hole) {
      // A hole has no chunk: id, version and copy count are all 0.
      EXPECT_EQ(id, 0u);
      EXPECT_EQ(ver, 0u);
      EXPECT_EQ(count, 0);
      continue;
    }
    EXPECT_NE(id, 0u);
    EXPECT_GE(ver, 1u);
    ASSERT_GE(count, 1);
    // Each chunk has one or two copies, each on the chunk server port 9522 or 9523.
    ASSERT_LE(count, 2);
    for (uint16_t i = 0; i < count; ++i) {
      const uint32_t addr = list[i].addr;
      const uint16_t port = list[i].port;
      EXPECT_EQ(addr, 0xC6120001u) << "198.18.0.1";
      EXPECT_TRUE(port == 9522 || port == 9523) << port;
    }
    (void)env;
  }

  // A chunk taken for writing on a new file, and given back with the file's length.
  Node f;
  ASSERT_EQ(c->MkNod(dirInode, "fresh", 'f', 0, 0, f.inode, f.attrs), 0);
  TUnixAttrs a;
  ASSERT_EQ(c->OpenCheck(f.inode, 4, a), 0);
  // size starts at 9 so that the later check for 0 shows WriteChunkInit wrote it.
  uint64_t size = 9, id = 0;
  uint32_t ver = 0;
  THostList list;
  uint16_t count = 0;
  int32_t r = -1;
  // Right after the cluster starts a new chunk may be refused for a few seconds.
  for (int i = 0; i < 30 && (r = c->WriteChunkInit(f.inode, 0, size, id, ver, list, count)) != 0; ++i)
    SleepMs(500);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(size, 0u);
  EXPECT_NE(id, 0u);
  EXPECT_GE(count, 1);
  // Gives the chunk back with length 0, as the file never got data.
  EXPECT_EQ(c->WriteChunkDone(f.inode, id, 0), 0);
  EXPECT_EQ(c->CloseFiles({f.inode}), 0);
}

TEST_F(MetaCluster, GoalTrashTimeAndAttributes) {
  const MountOracle mount = Mount();
  const Node g = Dir(dirInode, "g");
  uint32_t changed, notchanged, notpermitted, quota;
  // changed counts inodes whose goal changed: only the new folder g.
  ASSERT_EQ(c->SetGoal(g.inode, 1, changed, notchanged, notpermitted, quota), 0);
  EXPECT_EQ(changed, 1u);
  uint8_t goal = 0;
  ASSERT_EQ(c->GetGoal(g.inode, goal), 0);
  EXPECT_EQ(goal, 1);
  Node f;
  ASSERT_EQ(c->MkNod(g.inode, "f", 'f', 0, 0, f.inode, f.attrs), 0);
  ASSERT_EQ(c->GetGoal(f.inode, goal), 0);
  EXPECT_EQ(goal, 1) << "a new file takes its folder's goal";
  // An inode that does not exist answers 3, and the session stays connected.
  EXPECT_EQ(c->GetGoal(0x7FFFFFF0u, goal), 3) << "no such inode";
  EXPECT_TRUE(c->GetConnected());

  TUnixAttrs a = f.attrs;
  a.attr_mode = 0600;
  a.attr_mtime = 1600000000;
  a.attr_atime = 1600000001;
  // SetAttr writes the resulting attributes back into a, which the next two checks read.
  ASSERT_EQ(c->SetAttr(f.inode, 0, 0x62, 0, a), 0);
  EXPECT_EQ(a.attr_mode & 0777u, 0600u);
  EXPECT_EQ(a.attr_mtime, 1600000000);
  TUnixAttrs now;
  ASSERT_EQ(c->GetAttr(f.inode, 0, now), 0);
  EXPECT_EQ(now.attr_mode & 0777u, 0600u);
  MountEntry m;
  ASSERT_TRUE(mount.Stat(dir + "/g/f", m));
  // Only the full view reports permissions and modification times.
  if (m.full) {
    EXPECT_EQ(m.perm, 0600u);
    EXPECT_EQ(m.mtime, 1600000000);
  }
  ASSERT_EQ(c->Truncate(f.inode, false, 4096, now), 0);
  EXPECT_EQ(now.attr_length, 4096u);
  ASSERT_TRUE(mount.Stat(dir + "/g/f", m));
  EXPECT_EQ(m.size, 4096u);
  // Opening reports the 4096-byte length the earlier Truncate set.
  ASSERT_EQ(c->OpenCheck(f.inode, 1, now), 0);
  EXPECT_EQ(now.attr_length, 4096u);
  EXPECT_EQ(c->CloseFiles({f.inode}), 0);
}

}  // namespace
}  // namespace mfs::test
