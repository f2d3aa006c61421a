// "open" on an entry: the host goes into a folder (or a link's target folder) or fetches a
// file to open it locally.
#include <algorithm>

#include "edit/execute_verbs.h"
#include "frame/wfx_api.h"

namespace dolmen {

namespace {

// A resolved path that still holds "." or ".." would let a link lead the host out of the
// connection.
bool HasDotComponent(const std::u16string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'/', start);
    if (end == std::u16string::npos) end = path.size();
    const std::u16string comp = path.substr(start, end - start);
    if (comp == u"." || comp == u"..") return true;
    start = end + 1;
  }
  return false;
}

// "\" + connection + "\" + the path with '\' for '/'.
std::u16string HostPath(const std::u16string& connName, std::u16string path) {
  std::replace(path.begin(), path.end(), u'/', u'\\');
  std::u16string out = u"\\" + connName;
  if (!path.empty() && path[0] != u'\\') out += u'\\';
  return out + path;
}

// Into the host's buffer only when it fits with its terminator.
bool WriteHostName(wchar_t* remoteName, const std::u16string& name) {
  if (name.size() + 1 > kHostNameChars) return false;
  std::copy(name.begin(), name.end(), remoteName);
  remoteName[name.size()] = L'\0';
  return true;
}

}  // namespace

int OpenEntry(wchar_t* remoteName, const EntryTarget& t) {
  mfs::TMfsClient* session = SessionOrBox(t.connName);
  if (!session) return kFsExecError;
  if (session->Meta()) return kFsExecOk;
  if (!ConnectOrBox(*session)) return kFsExecError;
  std::u16string resolved;
  uint32_t parent = 0, inode = 0;
  mfs::TUnixAttrs attrs;
  if (!session->PathRessolve(t.path.c_str(), &resolved, parent, inode, attrs, true) ||
      inode == 0)
    return kFsExecError;
  int result = kFsExecError;
  if (attrs.attr_type == 'd') result = kFsExecSymlink;
  if (attrs.attr_type == 'f') result = kFsExecYourself;
  if (result == kFsExecError || HasDotComponent(resolved)) return kFsExecError;
  if (!WriteHostName(remoteName, HostPath(t.connName, resolved))) return kFsExecError;
  return result;
}

}  // namespace dolmen
