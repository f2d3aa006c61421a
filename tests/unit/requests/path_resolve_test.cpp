// Path resolution against a fake master's namespace: components, normalisation, links in
// the middle and at the end, the mount-point prefix of absolute targets, loops, and the
// directory-part operations built on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_namespace.h"
#include "meta_session.h"
#include "session/mfs_fuse_msgs.h"

namespace mfs::test {
namespace {

// Builds a small namespace in a fake master, with directories a, a/b, a/x and a/x/b, the file
// a/b/f of length 123, and relative, absolute, looping and chained links. It connects a session
// with SetInfo("/mnt/mfs") and tests PathRessolve and the FileExists and FileDelete calls that
// rest on it. Resolve wraps one call and gathers ok, parent, inode, attributes and the path
// written out. LookedUp reads back the name of every LOOKUP request the master received, so tests
// can check which components were sent. Inode fields are filled in SetUp, so cases read them only
// through the fixture.
class PathResolve : public ::testing::Test {
 public:
  void SetUp() override {
    a = ns.AddDir(1, "a");
    b = ns.AddDir(a, "b");
    f = ns.AddFile(b, "f", 123);
    x = ns.AddDir(a, "x");
    xb = ns.AddDir(x, "b");
    xbc = ns.AddFile(xb, "c");
    l = ns.AddLink(a, "l", "x");
    ns.AddLink(1, "abs", "/mnt/mfs/a/b");
    ns.AddLink(1, "top", "/mnt/mfs");
    ns.AddLink(1, "top2", "/mnt/mfs/");
    ns.AddLink(1, "near", "/mnt/mfsX/y");
    ns.AddLink(1, "outside", "/etc/x");
    ns.AddLink(a, "up", "../a/b");
    ns.AddLink(1, "loop1", "loop2");
    ns.AddLink(1, "loop2", "loop1");
    // /mnt/mfsX/y exists as written; /X/y is what a cut in the middle of a name would find.
    mfsXy = ns.AddDir(ns.AddDir(ns.AddDir(1, "mnt"), "mfsX"), "y");
    ns.AddDir(ns.AddDir(1, "X"), "y");
    etcx = ns.AddFile(ns.AddDir(1, "etc"), "x");
    // c1 -> c2 -> ... -> c32 -> a: 32 links; c0 adds a 33rd.
    for (int i = 0; i <= 32; ++i) {
      // For i = 32 the target is "a" and otherwise it is the next link, so c1 needs 32 links to
      // reach a and c0 needs 33.
      ns.AddLink(1, "c" + std::to_string(i), i == 32 ? "a" : "c" + std::to_string(i + 1));
    }
    s = std::make_unique<MetaSession>(FakeMasterConfig(), ns.handler());
    ASSERT_TRUE(s->ok());
    // The abs, top, top2 and near cases depend on this prefix: "/mnt/mfs/a/b" comes out as /a/b,
    // while "/mnt/mfsX/y" does not match at a name boundary and is followed as written from the
    // root.
    s->client().SetInfo(u"/mnt/mfs");
  }

  struct Found {
    bool ok;
    uint32_t parent, inode;
    TUnixAttrs attrs;
    std::u16string out;
  };
  Found Resolve(const char16_t* path, bool follow = true) {
    // Zero-initialised, so any output the call leaves untouched reads as 0 in the checks.
    Found r{};
    r.ok = s->client().PathRessolve(path, &r.out, r.parent, r.inode, r.attrs, follow);
    return r;
  }
  std::vector<std::string> LookedUp() {
    std::vector<std::string> names;
    for (const FakeMsg& m : s->requests()) {
      if (m.type != CLTOMA_FUSE_LOOKUP) continue;
      const Bytes p = m.payload();
      // The name length is read from byte 4 of the payload and that many bytes are taken after it;
      // for "ab", p[4] is 2 and the name is p[5] and p[6].
      names.emplace_back(p.begin() + 5, p.begin() + 5 + p[4]);
    }
    return names;
  }

  FakeNamespace ns;
  std::unique_ptr<MetaSession> s;
  uint32_t a, b, f, x, xb, xbc, l, mfsXy, etcx;
};

TEST_F(PathResolve, ResolvesPaths) {
  struct Case {
    const char16_t* path;
    bool follow;
    // A pointer to member, so the expected inode is read from the fixture only after SetUp has
    // assigned it.
    uint32_t PathResolve::*inode;  // null: the root
    const char16_t* out;
  };
  const Case cases[] = {
      {u"a/b/f", true, &PathResolve::f, u"a/b/f"},
      {u"/a/b/f", true, &PathResolve::f, u"/a/b/f"},
      {u"a/b/", true, &PathResolve::b, u"a/b/"},
      {u"\\a\\b", true, &PathResolve::b, u"/a/b"},
      {u"a/./b", true, &PathResolve::b, u"a/b"},
      {u"/a//b/../b/f", true, &PathResolve::f, u"/a/b/f"},
      {u"./a", true, &PathResolve::a, u"./a"},
      {u"/../a", true, &PathResolve::a, u"/../a"},
      {u"a/l/b/c", true, &PathResolve::xbc, u"/a/x/b/c"},
      {u"a/l/b/c", false, &PathResolve::xbc, u"/a/x/b/c"},  // a link in the middle is followed
      {u"a/l", true, &PathResolve::x, u"/a/x"},
      {u"a/up/f", true, &PathResolve::f, u"/a/b/f"},
      {u"abs/f", true, &PathResolve::f, u"/a/b/f"},
      {u"top", true, nullptr, u""},
      {u"top/a", true, &PathResolve::a, u"/a"},
      {u"top2/a/b", true, &PathResolve::b, u"/a/b"},
      {u"near", true, &PathResolve::mfsXy, u"/mnt/mfsX/y"},
      {u"outside", true, &PathResolve::etcx, u"/etc/x"},
      {u"c1/b", true, &PathResolve::b, u"/a/b"},
      {u"/", true, nullptr, u"/"},
      {u"//", true, nullptr, u"/"},
  };
  for (const Case& k : cases) {
    const std::string what = Utf16ToUtf8(k.path) + (k.follow ? "" : " (links kept)");
    const Found r = Resolve(k.path, k.follow);
    EXPECT_TRUE(r.ok) << what;
    // With &PathResolve::f, this->*k.inode is the inode AddFile gave a/b/f; a null pointer expects
    // the root, 1.
    EXPECT_EQ(r.inode, k.inode ? this->*k.inode : 1u) << what;
    EXPECT_EQ(r.out, k.out) << what;
    if (!k.inode) {
      EXPECT_EQ(r.attrs.attr_type, 'd') << what;
      // The root has no parent, so it reports 0.
      EXPECT_EQ(r.parent, 0u) << what;
    }
  }
}

TEST_F(PathResolve, RootNeedsNoRequest) {
  // Null, empty, "/" and "//" all name the root.
  for (const char16_t* p : {static_cast<const char16_t*>(nullptr), u"", u"/", u"//"}) {
    const Found r = Resolve(p);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.inode, 1u);
    EXPECT_EQ(r.parent, 0u);
    EXPECT_EQ(r.attrs.attr_type, 'd');
    EXPECT_EQ(r.attrs.attr_mode, 0);
  }
  // No request at all shows the root is answered locally.
  EXPECT_TRUE(s->requests().empty());
}

TEST_F(PathResolve, ParentAndAttributesOfTheResult) {
  const Found r = Resolve(u"a/b/f");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.parent, b);
  EXPECT_EQ(r.attrs.attr_type, 'f');
  EXPECT_EQ(r.attrs.attr_length, 123u);
  // One LOOKUP per component, in path order.
  EXPECT_EQ(LookedUp(), (std::vector<std::string>{"a", "b", "f"}));
}

TEST_F(PathResolve, NamesReachTheMasterAsNormalised) {
  Resolve(u"./a");
  // A leading "." is not dropped locally; it goes to the master as a name of its own, and so does
  // ".." above the root.
  EXPECT_EQ(LookedUp(), (std::vector<std::string>{".", "a"}));
  s->master().clearMessages();
  Resolve(u"/../a");
  EXPECT_EQ(LookedUp(), (std::vector<std::string>{"..", "a"}));
}

TEST_F(PathResolve, LastLinkKeptWhenNotFollowing) {
  const Found r = Resolve(u"a/l", false);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.inode, l);
  EXPECT_EQ(r.parent, a);
  EXPECT_EQ(r.attrs.attr_type, 'l');
  // With follow off, the final link is reported as a link and its target is never read.
  EXPECT_EQ(ns.readlinks(), 0u);
}

TEST_F(PathResolve, FailuresClearTheOutputs) {
  struct Case {
    const char* what;
    std::u16string path;
  };
  const Case cases[] = {
      {"missing component", u"a/missing/f"},
      {"below a file", u"a/b/f/g"},
      {"link loop", u"loop1"},
      {"33 links", u"c0"},
      {"component above 255 bytes", u"a/" + std::u16string(256, u'n')},
      {"path above the limit", std::u16string(kMfsPathMax + 1, u'a')},
  };
  for (const Case& k : cases) {
    Found r{};
    // Outputs are prefilled with nonzero values, so the checks below prove that failure writes
    // zeros rather than leaving them alone.
    r.parent = r.inode = 9;
    r.attrs.attr_type = 'x';
    EXPECT_FALSE(s->client().PathRessolve(k.path.c_str(), nullptr, r.parent, r.inode, r.attrs, true))
        << k.what;
    EXPECT_EQ(r.parent + r.inode, 0u) << k.what;
    EXPECT_EQ(r.attrs.attr_type, 0) << k.what;
  }
  // None of these failures drops the session, unlike the link without a target below.
  EXPECT_TRUE(s->client().GetConnected());
}

// A master answering READLINK with a bare status 0 gave no target: the link must not be
// taken for "." (which would find /a/f through a/l/f).
TEST_F(PathResolve, ALinkWithoutTargetEndsTheWalk) {
  // With a/f present, treating l as "." would succeed, so only a real stop fails this test.
  ns.AddFile(a, "f");
  s->answer([this](const FakeMsg& m) {
    if (m.type == CLTOMA_FUSE_READLINK) return FakeReply::Send(Answer(m, {0}));
    return ns.Handle(m);
  });
  Found r{};
  r.ok = s->client().PathRessolve(u"/a/l/f", &r.out, r.parent, r.inode, r.attrs, true);
  EXPECT_FALSE(r.ok) << "found inode " << r.inode;
  EXPECT_EQ(r.inode, 0u);
  // The bare-status READLINK answer leaves the session disconnected.
  EXPECT_FALSE(s->client().GetConnected());
}

TEST_F(PathResolve, FileExists) {
  uint32_t parent = 9, inode = 9;
  TUnixAttrs attrs;
  EXPECT_EQ(s->client().FileExists(u"a/b/f", parent, inode, attrs), 0);
  EXPECT_EQ(parent, b);
  EXPECT_EQ(inode, f);
  EXPECT_EQ(attrs.attr_type, 'f');
  // The directory part resolved, so 3 comes back with parent b and inode 0.
  EXPECT_EQ(s->client().FileExists(u"a/b/missing", parent, inode, attrs), 3);
  EXPECT_EQ(parent, b);
  EXPECT_EQ(inode, 0u);
  // Here the directory part itself is missing: the result is -1 and parent and attributes are
  // cleared.
  EXPECT_EQ(s->client().FileExists(u"nodir/x", parent, inode, attrs), -1);
  EXPECT_EQ(parent, 0u);
  EXPECT_EQ(attrs.attr_type, 0);
  EXPECT_EQ(s->client().FileExists(u"a", parent, inode, attrs), 0);
  EXPECT_EQ(parent, 1u);
  EXPECT_EQ(inode, a);
  s->master().clearMessages();
  // The trailing slash makes the empty string a name of its own, which is looked up under a and
  // not found.
  EXPECT_EQ(s->client().FileExists(u"a/", parent, inode, attrs), 3);
  EXPECT_EQ(LookedUp(), (std::vector<std::string>{"a", ""}));
}

TEST_F(PathResolve, FileDelete) {
  // "a/" gives 1, a code apart from the -1 for a missing directory and the 3 for a missing name.
  EXPECT_EQ(s->client().FileDelete(u"a/"), 1);
  EXPECT_EQ(s->client().FileDelete(u"nodir/f"), -1);
  EXPECT_EQ(s->client().FileDelete(u"a/l/b/c"), 0);  // the directory part follows links
  // The same file by its direct path is already gone, so the result is 3.
  EXPECT_EQ(s->client().FileDelete(u"a/x/b/c"), 3);
  size_t unlinks = 0;
  for (const FakeMsg& m : s->requests()) unlinks += m.type == CLTOMA_FUSE_UNLINK;
  // Only the two calls above that reached a real directory sent UNLINK; "a/" and "nodir/f" stopped
  // before any.
  EXPECT_EQ(unlinks, 2u);
}

}  // namespace
}  // namespace mfs::test
