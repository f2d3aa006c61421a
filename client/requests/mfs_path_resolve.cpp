// Path resolution below the session's root (inode 1): one lookup per component, symbolic
// links followed with a bound, nothing cached.
#include <vector>

#include "base/paths.h"
#include "session/mfs_client.h"

namespace mfs {

namespace {

constexpr uint32_t kRootInode = 1;

TUnixAttrs RootAttrs() {
  TUnixAttrs a;
  a.attr_type = 'd';
  return a;
}

size_t Len(const char16_t* s) {
  size_t n = 0;
  if (s != nullptr) {
    while (s[n] != 0) ++n;
  }
  return n;
}

// Normalises in place with the shared helper; its verdict is ignored (a ".." that would climb
// above the start is walked as the helper left it, and the master decides what it names).
void Normalize(std::u16string& path) {
  std::vector<char16_t> buf(path.begin(), path.end());
  buf.push_back(0);
  PathNormalize(buf.data());
  path.assign(buf.data(), Len(buf.data()));
}

// Cuts the text before the first '/' off walk; a walk without '/' is one component.
std::u16string CutComponent(std::u16string& walk) {
  const size_t slash = walk.find(u'/');
  std::u16string comp = walk.substr(0, slash);
  walk = slash == std::u16string::npos ? std::u16string() : walk.substr(slash + 1);
  return comp;
}

// An absolute target below the mount point is walked from the session's root: the mount
// point is taken off where it ends at a component boundary ("/mnt/mfsX" is not below
// "/mnt/mfs").
std::u16string StripMountPoint(const std::u16string& target, const std::u16string& info) {
  const size_t n = info.size();
  if (n == 0 || target.compare(0, n, info) != 0) return target;
  if (target.size() == n || target[n] == u'/' || info[n - 1] == u'/') return target.substr(n);
  return target;
}

}  // namespace

bool TMfsClient::PathRessolve(const char16_t* inpPath, std::u16string* outPath,
                              uint32_t& parent, uint32_t& inode, TUnixAttrs& attrs,
                              bool followSymbolicLinks) {
  parent = 0;
  inode = 0;
  attrs = TUnixAttrs();
  if (outPath != nullptr) outPath->clear();
  const size_t inpLen = Len(inpPath);
  if (inpLen == 0) {
    inode = kRootInode;
    attrs = RootAttrs();
    return true;
  }
  if (inpLen > kMfsPathMax) return false;

  const std::u16string info = GetInfo();
  std::u16string walk(inpPath, inpLen);
  uint32_t links = 0;
  for (;;) {
    Normalize(walk);
    if (outPath != nullptr) *outPath = walk;
    if (!walk.empty() && walk[0] == u'/') walk.erase(0, 1);

    uint32_t curInode = kRootInode;
    uint32_t curParent = 0;
    TUnixAttrs curAttrs = RootAttrs();
    std::u16string prefix;
    std::u16string comp = CutComponent(walk);
    bool restart = false;
    while (!comp.empty()) {
      uint32_t ino = 0;
      TUnixAttrs a;
      if (Lookup(curInode, Utf16ToUtf8(comp), ino, a) != 0) return false;
      if (a.attr_type != 'l') {
        curParent = curInode;
        curInode = ino;
        curAttrs = a;
        prefix += u'/';
        prefix += comp;
        comp = CutComponent(walk);
        continue;
      }
      if (++links > kMfsMaxSymlinks) return false;
      // Only the last component may stay a link; one in the middle names a directory.
      if (!followSymbolicLinks && walk.empty()) {
        curParent = curInode;
        curInode = ino;
        curAttrs = a;
        break;
      }
      std::vector<char> target(kMfsLinkBufSize, 0);
      if (ReadLink(ino, target.data(), target.size()) != 0) return false;
      const std::u16string t = Utf8ToUtf16(target.data());
      std::u16string next =
          !t.empty() && t[0] == u'/' ? StripMountPoint(t, info) : prefix + u'/' + t;
      if (!walk.empty()) next += u'/' + walk;
      if (next.size() > kMfsPathMax) return false;
      walk = next;
      restart = true;
      break;
    }
    if (restart) continue;
    if (curInode == 0) return false;
    parent = curParent;
    inode = curInode;
    attrs = curAttrs;
    return true;
  }
}

namespace {

// Splits a copy of fileName at its last '/' into the directory part and the last name.
void SplitFileName(const char16_t* fileName, std::u16string& dir, std::u16string& name) {
  const size_t n = Len(fileName);
  std::vector<char16_t> path(fileName, fileName + n);
  path.push_back(0);
  std::vector<char16_t> last(n + 1, 0);
  PathSplitLast(path.data(), last.data(), u'/');
  dir.assign(path.data(), Len(path.data()));
  name.assign(last.data(), Len(last.data()));
}

}  // namespace

int32_t TMfsClient::FileExists(const char16_t* file_name, uint32_t& parent, uint32_t& inode,
                               TUnixAttrs& attrs) {
  parent = 0;
  inode = 0;
  attrs = TUnixAttrs();
  std::u16string dir, name;
  SplitFileName(file_name, dir, name);
  uint32_t dirParent = 0;
  if (!PathRessolve(dir.c_str(), nullptr, dirParent, parent, attrs, true) || parent == 0) {
    parent = 0;
    attrs = TUnixAttrs();
    return -1;
  }
  return Lookup(parent, Utf16ToUtf8(name), inode, attrs);
}

int32_t TMfsClient::FileDelete(const char16_t* file_name) {
  std::u16string dir, name;
  SplitFileName(file_name, dir, name);
  uint32_t dirParent = 0, dirInode = 0;
  TUnixAttrs dirAttrs;
  if (!PathRessolve(dir.c_str(), nullptr, dirParent, dirInode, dirAttrs, true) || dirInode == 0)
    return -1;
  return Unlink(dirInode, Utf16ToUtf8(name));
}

}  // namespace mfs
