// Directory, trash and reserved listings with their entry decoders, and the per-inode
// requests of the trash view (detached attributes, trash path, purge, undelete).
#include <cstring>

#include "session/mfs_client.h"
#include "session/mfs_fuse_msgs.h"

namespace mfs {

namespace {

constexpr uint32_t kDirFixed = 4 + 1;                   // inode, type
constexpr uint32_t kDirPlusFixed = 4 + kAttrBlockSize;  // inode, attribute block
constexpr uint32_t kTrashFixed = 4;                     // inode

int32_t TakeName(const uint8_t*& dBuff, uint32_t& dLeng, uint32_t fixed, TMfsName& name);

// One listing request on the caller's packet, whose entries each hold a name and `fixed`
// bytes after it. A single byte is the master's status, and never 0 (no listing is one byte
// long); any other answer must be whole entries, or it is malformed (a listing cut short
// would show a folder with entries missing). The cursor covers the answer unless the
// exchange failed.
int32_t ListingRequest(TMfsClient& c, TMfsPkt& pkt, uint32_t cmd, uint32_t size, uint32_t fixed,
                       const TMfsClient::TPayloadWriter& write, const uint8_t*& dBuff,
                       uint32_t& dLeng, bool readData) {
  dBuff = nullptr;
  dLeng = 0;
  if (!readData) return kMfsStatusNotSupported;
  auto whole = [fixed](WireReader& rd) -> int32_t {
    const uint8_t* b = rd.pos();
    uint32_t n = uint32_t(rd.left());
    TMfsName name;
    int32_t r;
    while ((r = TakeName(b, n, fixed, name)) == 0) {
      b += fixed;
      n -= fixed;
    }
    return r == -1 ? 0 : TMfsClient::kAnswerRejected;
  };
  const int32_t r = c.Request(pkt, cmd, size, write, whole, TMfsClient::kReqStatusZeroMalformed);
  if (r == -1 || pkt.iBuff == nullptr) return r;
  if (r == 0 || (pkt.iLeng == 1 && pkt.iBuff[0] != 0)) {
    dBuff = pkt.iBuff;
    dLeng = uint32_t(pkt.iLeng);
  }
  return r;
}

// Takes the name of the next entry: n bytes after a length byte, followed by `fixed` more
// bytes of the entry. A zero length, a name the rest cannot hold, or a name holding a zero
// byte makes the rest undecodable: the cursor stays where it is, so every later call says so
// again instead of reading a name length out of the middle of an entry.
int32_t TakeName(const uint8_t*& dBuff, uint32_t& dLeng, uint32_t fixed, TMfsName& name) {
  if (dBuff == nullptr || dLeng == 0) return -1;
  const uint32_t n = GetU8(dBuff);
  if (n == 0 || dLeng - 1 < n + fixed) return kMfsListingMalformed;
  if (std::memchr(dBuff + 1, 0, n) != nullptr) return kMfsListingMalformed;
  std::memcpy(name, dBuff + 1, n);
  name[n] = 0;
  dBuff += 1 + n;
  dLeng -= 1 + n;
  return 0;
}

int32_t NameInodeItem(const uint8_t*& dBuff, uint32_t& dLeng, uint32_t& inode, TMfsName& name) {
  const int32_t r = TakeName(dBuff, dLeng, kTrashFixed, name);
  if (r != 0) return r;
  inode = GetU32(dBuff);
  dBuff += 4;
  dLeng -= 4;
  return 0;
}

}  // namespace

int32_t TMfsClient::GetDir(TMfsPkt& pkt, uint32_t inode, const uint8_t*& dBuff,
                           uint32_t& dLeng, bool readData) {
  return ListingRequest(
      *this, pkt, CLTOMA_FUSE_GETDIR, 12, kDirFixed, [&](WireWriter& w) { w.u32(inode).u32(FUID).u32(FGID); },
      dBuff, dLeng, readData);
}

int32_t TMfsClient::GetDirPlus(TMfsPkt& pkt, uint32_t inode, const uint8_t*& dBuff,
                               uint32_t& dLeng, bool readData) {
  return ListingRequest(
      *this, pkt, CLTOMA_FUSE_GETDIR, 13, kDirPlusFixed,
      [&](WireWriter& w) { w.u32(inode).u32(FUID).u32(FGID).u8(GETDIR_FLAG_WITHATTR); }, dBuff,
      dLeng, readData);
}

int32_t TMfsClient::GetTrash(TMfsPkt& pkt, const uint8_t*& dBuff, uint32_t& dLeng,
                             bool readData) {
  return ListingRequest(*this, pkt, CLTOMA_FUSE_GETTRASH, 0, kTrashFixed, [](WireWriter&) {}, dBuff,
                        dLeng, readData);
}

int32_t TMfsClient::GetReserved(TMfsPkt& pkt, const uint8_t*& dBuff, uint32_t& dLeng,
                                bool readData) {
  return ListingRequest(*this, pkt, CLTOMA_FUSE_GETRESERVED, 0, kTrashFixed, [](WireWriter&) {},
                        dBuff, dLeng, readData);
}

int32_t TMfsClient::GetDirPlusItem(const uint8_t*& dBuff, uint32_t& dLeng, uint32_t& inode,
                                   TMfsName& name, TUnixAttrs& attrs) {
  const int32_t r = TakeName(dBuff, dLeng, kDirPlusFixed, name);
  if (r != 0) return r;
  inode = GetU32(dBuff);
  DecodeAttrs(dBuff + 4, attrs);
  dBuff += kDirPlusFixed;
  dLeng -= kDirPlusFixed;
  return 0;
}

int32_t TMfsClient::GetTrashItem(const uint8_t*& dBuff, uint32_t& dLeng, uint32_t& inode,
                                 TMfsName& name) {
  return NameInodeItem(dBuff, dLeng, inode, name);
}

int32_t TMfsClient::GetReservedItem(const uint8_t*& dBuff, uint32_t& dLeng, uint32_t& inode,
                                    TMfsName& name) {
  return NameInodeItem(dBuff, dLeng, inode, name);
}

int32_t TMfsClient::GetDetachedAttr(uint32_t inode, TUnixAttrs& attrs) {
  attrs = TUnixAttrs();
  return Request(
      CLTOMA_FUSE_GETDETACHEDATTR, 4, [&](WireWriter& w) { w.u32(inode); },
      [&](WireReader& r) -> int32_t {
        if (r.left() != kAttrBlockSize) return kAnswerRejected;
        DecodeAttrs(r.pos(), attrs);
        return 0;
      },
      kReqStatusZeroMalformed);
}

int32_t TMfsClient::GetTrashPath(uint32_t inode, char* path, size_t pathSize) {
  if (path == nullptr || pathSize == 0) return MFS_ERROR_EINVAL;
  path[0] = 0;
  return Request(
      CLTOMA_FUSE_GETTRASHPATH, 4, [&](WireWriter& w) { w.u32(inode); },
      [&](WireReader& r) -> int32_t {
        // Path length p, then p bytes whose last is 0.
        if (r.left() <= 4) return kAnswerRejected;
        const uint32_t p = r.u32();
        if (p == 0 || r.left() != p || r.pos()[p - 1] != 0) return kAnswerRejected;
        const size_t len = std::strlen(reinterpret_cast<const char*>(r.pos()));
        if (len >= pathSize) return kMfsStatusResultTooLarge;
        std::memcpy(path, r.pos(), len + 1);
        return 0;
      },
      kReqStatusZeroMalformed);
}

int32_t TMfsClient::Purge(uint32_t inode) {
  return Request(
      CLTOMA_FUSE_PURGE, 4, [&](WireWriter& w) { w.u32(inode); },
      [](WireReader&) { return kAnswerRejected; });
}

int32_t TMfsClient::Undel(uint32_t inode) {
  return Request(
      CLTOMA_FUSE_UNDEL, 4, [&](WireWriter& w) { w.u32(inode); },
      [](WireReader&) { return kAnswerRejected; });
}

}  // namespace mfs
