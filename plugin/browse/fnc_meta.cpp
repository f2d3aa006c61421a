/*
 * Serves the meta view: GetDirList remembers the requested folder and fetches its reserved or
 * trash listing, and GetNext hands out the fixed root pair, that listing's entries, or nothing for
 * any other path.
 */
#include "browse/fnc_meta.h"

#include <cstring>

#include "browse/find_record.h"
#include "frame/texts.h"

namespace dolmen {

namespace {

constexpr DWORD kAttrDirectory = 0x10;

}  // namespace

void PutHexInodePrefix(uint32_t inode, wchar_t* name) {
  static const char kHex[] = "0123456789ABCDEF";
  // Nibble i comes from bit 28-4i, most significant first: inode 0x1A2B gives "00001A2B|".
  for (int i = 0; i < 8; ++i) name[i] = wchar_t(kHex[(inode >> (28 - 4 * i)) & 0xF]);
  name[8] = L'|';
}

TMfsClient4TcFncMeta::TMfsClient4TcFncMeta(mfs::TMfsClient* client)
    : TMfsClient4TcFnc(client), r_path(ReservedDirName()), t_path(TrashDirName()) {}

void TMfsClient4TcFncMeta::GetDirList(const std::u16string& path) {
  if (!FMfsClient) return;
  const std::u16string p = (!path.empty() && path[0] == u'/') ? path.substr(1) : path;
  ListWithReconnect([&]() -> int32_t {
    // Set only inside the request, so a failed registration leaves FListed false and GetNext ends
    // at once.
    FListed = true;
    FMfsPath = p;
    FList.clear();
    if (p.empty()) {
      FList = {r_path, t_path};
      return 0;
    }
    int32_t r = 0;
    if (p == r_path) r = FMfsClient->GetReserved(FMfsPkt, FMfsBuff, FMfsLeng, true);
    if (p == t_path) r = FMfsClient->GetTrash(FMfsPkt, FMfsBuff, FMfsLeng, true);
    if (r != 0) {
      FMfsBuff = nullptr;
      FMfsLeng = 0;
    }
    return r;
  });
}

int32_t TMfsClient4TcFncMeta::GetNext(WIN32_FIND_DATAW& fd) {
  std::memset(&fd, 0, sizeof fd);
  if (FEnded || !FListed) return -1;
  if (FMfsPath.empty()) {
    if (FIndx >= FList.size() || !PutFindName(fd, 0, FList[FIndx++])) return Finish(-1);
    fd.dwFileAttributes = kAttrDirectory;
    return 0;
  }
  const bool trash = FMfsPath == t_path;
  if ((!trash && FMfsPath != r_path) || FMfsResult != 0) return Finish(-1);
  for (;;) {
    uint32_t inode = 0;
    mfs::TMfsName name;
    const int32_t r = trash ? mfs::TMfsClient::GetTrashItem(FMfsBuff, FMfsLeng, inode, name)
                            : mfs::TMfsClient::GetReservedItem(FMfsBuff, FMfsLeng, inode, name);
    // Clearing FMfsBuff makes this branch fire only once.
    if (r == -1 && trash && FMfsBuff != nullptr) {
      // After the last trash entry: the folder into which entries are moved to restore them.
      FMfsBuff = nullptr;
      PutFindName(fd, 0, UndelDirName());
      fd.dwFileAttributes = kAttrDirectory;
      return 0;
    }
    if (r != 0) return Finish(r);
    std::u16string n;
    // A name that does not fit behind the prefix is skipped: a cut one names nothing.
    if (!ListedName(name, n) || !PutFindName(fd, kHexInodePrefixUnits, n)) continue;
    // The prefix has no terminator, so it is written only after the name has been placed behind
    // it.
    PutHexInodePrefix(inode, fd.cFileName);
    mfs::TUnixAttrs attrs;
    // When the detached attributes cannot be read, the entry is listed with zero size, times and
    // attribute bits.
    if (FMfsClient->GetDetachedAttr(inode, attrs) == 0)
      MapAttributes(attrs, FMfsClient->UID(), FMfsClient->GID(), fd);
    return 0;
  }
}

}  // namespace dolmen
