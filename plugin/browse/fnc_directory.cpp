#include "browse/fnc_directory.h"

#include <cstring>

#include "browse/find_record.h"

namespace dolmen {

TMfsClient4TcFnc::TMfsClient4TcFnc(mfs::TMfsClient* client) : FMfsClient(client) {
  if (FMfsClient) FMfsClient->PacketInit(FMfsPkt);
}

void TMfsClient4TcFnc::ListWithReconnect(const std::function<int32_t()>& request) {
  for (int round = 0; round < 2; ++round) {
    FMfsBuff = nullptr;
    FMfsLeng = 0;
    FMfsResult = FMfsClient->Connect();
    if (FMfsResult != 0) return;  // the registration's own answer
    FMfsResult = request();
    if (FMfsClient->GetConnected()) return;
  }
  // Lost again right after a new registration: say so rather than show an empty folder.
  FMfsBuff = nullptr;
  FMfsLeng = 0;
  if (FMfsResult < 1 || FMfsResult > mfs::kMfsStatusMax) FMfsResult = mfs::MFS_ERROR_DISCONNECTED;
}

void TMfsClient4TcFnc::GetDirList(const std::u16string& path) {
  if (!FMfsClient) return;
  const std::u16string p = (!path.empty() && path[0] == u'/') ? path.substr(1) : path;
  ListWithReconnect([&]() -> int32_t {
    uint32_t parent = 0, inode = 1;
    mfs::TUnixAttrs attrs;
    if (!FMfsClient->PathRessolve(p.c_str(), nullptr, parent, inode, attrs, true) ||
        inode == 0 || attrs.attr_type != 'd')
      return 0;
    const int32_t r = FMfsClient->GetDirPlus(FMfsPkt, inode, FMfsBuff, FMfsLeng, true);
    if (r != 0) {
      FMfsBuff = nullptr;  // a status answer holds no entries
      FMfsLeng = 0;
    }
    return r;
  });
}

int32_t TMfsClient4TcFnc::GetNext(WIN32_FIND_DATAW& fd) {
  std::memset(&fd, 0, sizeof fd);
  if (FEnded || !FMfsClient || FMfsResult != 0) return -1;
  for (;;) {
    uint32_t inode = 0;
    mfs::TMfsName name;
    mfs::TUnixAttrs attrs;
    const int32_t r = mfs::TMfsClient::GetDirPlusItem(FMfsBuff, FMfsLeng, inode, name, attrs);
    if (r != 0) return Finish(r);
    // The master lists "." and ".." in every folder; the host adds its own way up.
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    std::u16string n;
    if (!ListedName(name, n) || !PutFindName(fd, 0, n)) continue;
    MapAttributes(attrs, FMfsClient->UID(), FMfsClient->GID(), fd);
    return 0;
  }
}

}  // namespace dolmen
