#include "frame/remote_name.h"

#include <algorithm>

namespace dolmen {

bool SplitRemoteName(const char16_t* remoteName, std::u16string& connName,
                     std::u16string& path) {
  if (!remoteName || remoteName[0] != u'\\') return false;
  const char16_t* p = remoteName + 1;
  const char16_t* nameEnd = p;
  while (*nameEnd && *nameEnd != u'\\') ++nameEnd;
  if (size_t(nameEnd - p) > kConnNameChars - 1) return false;
  const char16_t* rest = *nameEnd ? nameEnd + 1 : nameEnd;
  size_t restLen = 0;
  while (rest[restLen]) {
    if (++restLen > kPathChars - 1) return false;
  }
  connName.assign(p, nameEnd);
  path.assign(rest, restLen);
  std::replace(path.begin(), path.end(), u'\\', u'/');
  return true;
}

bool SplitRemoteName(const char16_t* remoteName, char16_t (&connName)[kConnNameChars],
                     char16_t (&path)[kPathChars]) {
  std::u16string c, p;
  if (!SplitRemoteName(remoteName, c, p)) return false;
  std::copy(c.begin(), c.end(), connName);
  connName[c.size()] = u'\0';
  std::copy(p.begin(), p.end(), path);
  path[p.size()] = u'\0';
  return true;
}

}  // namespace dolmen
