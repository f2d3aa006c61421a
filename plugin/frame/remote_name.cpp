/*
 * Splits a host name such as \srv\a\b into the connection name "srv" and the path "a/b", and
 * refuses parts longer than the fixed buffers or paths that hold unpaired surrogates. The boxed
 * overloads add the error box, the array overload copies the parts into terminated buffers, and
 * NormalisedPath runs the in-place path routines on a terminated copy.
 */
#include "frame/remote_name.h"

#include <algorithm>
#include <vector>

#include "base/mfs_const.h"
#include "base/paths.h"
#include "base/unicode_names.h"
#include "frame/msgbox.h"

namespace dolmen {

NameSplit SplitHostName(const char16_t* remoteName, std::u16string& connName,
                        std::u16string& path) {
  if (!remoteName || remoteName[0] != u'\\') return NameSplit::kNotOurs;
  const char16_t* p = remoteName + 1;
  const char16_t* nameEnd = p;
  while (*nameEnd && *nameEnd != u'\\') ++nameEnd;
  // The name may hold 260 units; a 261-unit name is not ours rather than cut.
  if (size_t(nameEnd - p) > kConnNameChars - 1) return NameSplit::kNotOurs;
  // Without a second backslash (\srv) the path is the empty string at the terminator.
  const char16_t* rest = *nameEnd ? nameEnd + 1 : nameEnd;
  size_t restLen = 0;
  while (rest[restLen]) {
    // Counting stops at the 2048th unit, so an overlong path is refused without measuring all of
    // it.
    if (++restLen > kPathChars - 1) return NameSplit::kNotOurs;
  }
  // The connection name stays on this side (a section of moosefs.ini); the path goes on.
  if (!mfs::IsWellFormedUtf16(rest, restLen)) return NameSplit::kRefused;
  connName.assign(p, nameEnd);
  path.assign(rest, restLen);
  std::replace(path.begin(), path.end(), u'\\', u'/');
  return NameSplit::kOk;
}

NameSplit SplitHostNameOrBox(const char16_t* remoteName, std::u16string& connName,
                             std::u16string& path) {
  const NameSplit r = SplitHostName(remoteName, connName, path);
  // As a name the library refuses before any request (an empty one): "Operation not
  // permitted".
  if (r == NameSplit::kRefused) ShowMfsError(mfs::MFS_ERROR_EPERM);
  return r;
}

bool SplitRemoteName(const char16_t* remoteName, std::u16string& connName,
                     std::u16string& path) {
  return SplitHostName(remoteName, connName, path) == NameSplit::kOk;
}

NameSplit SplitHostNameOrBox(const char16_t* remoteName, char16_t (&connName)[kConnNameChars],
                             char16_t (&path)[kPathChars]) {
  std::u16string c, p;
  const NameSplit r = SplitHostNameOrBox(remoteName, c, p);
  if (r != NameSplit::kOk) return r;
  // Both copies fit with their terminators, because the split allows at most 260 and 2047 units.
  std::copy(c.begin(), c.end(), connName);
  connName[c.size()] = u'\0';
  std::copy(p.begin(), p.end(), path);
  path[p.size()] = u'\0';
  return r;
}

std::u16string NormalisedPath(const std::u16string& path) {
  // The path routines work in place on a terminated copy, and the result is read back up to its
  // first terminator.
  std::vector<char16_t> buf(path.begin(), path.end());
  buf.push_back(0);
  mfs::PathNormalize(buf.data());
  mfs::StrTrimRightChar(buf.data(), u'/');
  return std::u16string(buf.data());
}

}  // namespace dolmen
