// Requests on names: lookup, creation and removal of nodes, rename, link targets and the
// master-side copy of a file.
#include <climits>
#include <cstring>

#include "session/mfs_client.h"
#include "session/mfs_fuse_msgs.h"
#include "session/mfs_master_proto.h"

namespace mfs {

namespace {

// A node answer is the found or created inode followed by one attribute block.
constexpr size_t kNodeAnswer = 4 + kAttrBlockSize;  // inode, attribute block

// Refusals before any request: 1 for an empty name where one is needed, 6 for a name that
// its length byte cannot carry.
int32_t CheckName(const std::string& name, bool needed) {
  // Example: an empty name fails only when needed is true; Lookup, SymLink and MkNod pass false,
  // so their empty name is sent to the master.
  if (needed && name.empty()) return MFS_ERROR_EPERM;
  if (name.size() > kMfsNameMax) return MFS_ERROR_EINVAL;
  return 0;
}

// The wire size of a name is its length byte plus its bytes, so a 5-byte name takes 6.
uint32_t NameSize(const std::string& name) { return uint32_t(1 + name.size()); }

int32_t DecodeNode(WireReader& r, uint32_t& inode, TUnixAttrs& attrs) {
  // The answer must be exactly the inode and the block; any other length is rejected.
  if (r.left() != kNodeAnswer) return TMfsClient::kAnswerRejected;
  inode = r.u32();
  DecodeAttrs(r.pos(), attrs);
  return 0;
}

// For requests whose success is a bare status, any answer body is rejected.
int32_t StatusOnly(WireReader&) { return TMfsClient::kAnswerRejected; }

uint16_t DirModeWord(uint32_t dmode) {
  // Only the low nine bits of dmode are kept, a default fills in when none are set, and 0x4000 is
  // always added. Example: dmode 0 gives 0x1ED | 0x4000 = 0x41ED.
  uint32_t m = dmode & 0x1FF;
  if (m == 0) m = 0x1ED;
  return uint16_t(m | 0x4000);
}

uint16_t NodeModeWord(uint16_t mode, uint32_t fmode) {
  // The caller's bits win, then FFMode's, then the default 0x1A4; 0x8000 is always added. Example:
  // mode 0 and fmode 0x1B6 give 0x81B6.
  uint32_t m = mode & 0x1FFu;
  if (m == 0) m = fmode & 0x1FF;
  if (m == 0) m = 0x1A4;
  return uint16_t(m | 0x8000);
}

}  // namespace

int32_t TMfsClient::Lookup(uint32_t parent, const std::string& name, uint32_t& inode,
                           TUnixAttrs& attrs) {
  inode = 0;
  attrs = TUnixAttrs();
  // A name refused here returns before any request, with inode and attrs already cleared.
  if (int32_t e = CheckName(name, false)) return e;
  return Request(
      CLTOMA_FUSE_LOOKUP, 12 + NameSize(name),
      [&](WireWriter& w) { w.u32(parent).name(name).u32(FUID).u32(FGID); },
      [&](WireReader& r) { return DecodeNode(r, inode, attrs); }, kReqStatusZeroMalformed);
}

int32_t TMfsClient::MkDir(uint32_t parent, const std::string& name, uint8_t copysgid,
                          uint32_t& inode, TUnixAttrs& attrs) {
  if (name.empty()) return MFS_ERROR_EPERM;
  inode = 0;
  attrs = TUnixAttrs();
  if (int32_t e = CheckName(name, true)) return e;
  // Masters from kMasterVer1625 take a trailing copysgid byte, making the request one byte longer.
  const bool withCopySgid = FMasterVer >= kMasterVer1625;
  return Request(
      CLTOMA_FUSE_MKDIR, 14 + NameSize(name) + (withCopySgid ? 1 : 0),
      [&](WireWriter& w) {
        w.u32(parent).name(name).u16(DirModeWord(FDMODE)).u32(FUID).u32(FGID);
        if (withCopySgid) w.u8(copysgid);
      },
      [&](WireReader& r) { return DecodeNode(r, inode, attrs); }, kReqStatusZeroMalformed);
}

int32_t TMfsClient::RmDir(uint32_t parent, const std::string& name) {
  if (int32_t e = CheckName(name, true)) return e;
  return Request(
      CLTOMA_FUSE_RMDIR, 12 + NameSize(name),
      [&](WireWriter& w) { w.u32(parent).name(name).u32(FUID).u32(FGID); }, StatusOnly);
}

int32_t TMfsClient::SymLink(uint32_t parent, const std::string& name, const std::string& path,
                            uint32_t& inode, TUnixAttrs& attrs) {
  inode = 0;
  attrs = TUnixAttrs();
  if (int32_t e = CheckName(name, false)) return e;
  // The target has no limit of its own, but the message must stay a message.
  if (path.size() > size_t(INT32_MAX) - 64 - kMfsNameMax) return MFS_ERROR_EINVAL;
  const uint32_t p = uint32_t(path.size());
  // 17 covers parent, target length, the target's closing zero, FUID and FGID; the name adds 1
  // plus its length and the target p bytes.
  return Request(
      CLTOMA_FUSE_SYMLINK, 17 + NameSize(name) + p,
      [&](WireWriter& w) {
        // The length field counts the closing zero, so a 4-byte target is sent as length 5.
        w.u32(parent).name(name).u32(p + 1).bytes(path.data(), p).u8(0).u32(FUID).u32(FGID);
      },
      [&](WireReader& r) { return DecodeNode(r, inode, attrs); }, kReqStatusZeroMalformed);
}

int32_t TMfsClient::MkNod(uint32_t parent, const std::string& name, uint8_t _type,
                          uint16_t mode, uint32_t rdev, uint32_t& inode, TUnixAttrs& attrs) {
  inode = 0;
  attrs = TUnixAttrs();
  if (int32_t e = CheckName(name, false)) return e;
  // 19 is parent 4, type 1, mode 2, FUID 4, FGID 4 and rdev 4, plus the name.
  return Request(
      CLTOMA_FUSE_MKNOD, 19 + NameSize(name),
      [&](WireWriter& w) {
        w.u32(parent).name(name).u8(_type).u16(NodeModeWord(mode, FFMode));
        w.u32(FUID).u32(FGID).u32(rdev);
      },
      [&](WireReader& r) { return DecodeNode(r, inode, attrs); }, kReqStatusZeroMalformed);
}

int32_t TMfsClient::Create(uint32_t parent, const std::string& name, uint16_t mode,
                           uint32_t& inode, TUnixAttrs& attrs) {
  inode = 0;
  attrs = TUnixAttrs();
  if (int32_t e = CheckName(name, true)) return e;
  // The layout of this client's protocol generation: no umask, one group.
  return Request(
      CLTOMA_FUSE_CREATE, 14 + NameSize(name),
      [&](WireWriter& w) {
        // The 0x1FF mask keeps only the permission bits, dropping the 0x8000 that NodeModeWord
        // adds.
        w.u32(parent).name(name).u16(uint16_t(NodeModeWord(mode, FFMode) & 0x1FF)).u32(FUID).u32(FGID);
      },
      [&](WireReader& r) { return DecodeNode(r, inode, attrs); }, kReqStatusZeroMalformed);
}

// True from kMasterVerCreate on, the version this client ties to CLTOMA_FUSE_CREATE.
bool TMfsClient::OffersCreate() const { return FMasterVer >= kMasterVerCreate; }

int32_t TMfsClient::Unlink(uint32_t parent, const std::string& name) {
  if (int32_t e = CheckName(name, true)) return e;
  return Request(
      CLTOMA_FUSE_UNLINK, 12 + NameSize(name),
      [&](WireWriter& w) { w.u32(parent).name(name).u32(FUID).u32(FGID); }, StatusOnly);
}

int32_t TMfsClient::Rename(uint32_t parent_src, const std::string& name_src,
                           uint32_t parent_dst, const std::string& name_dst, uint32_t& inode,
                           TUnixAttrs& attrs) {
  if (name_src.empty() || name_dst.empty()) return MFS_ERROR_EPERM;
  inode = 0;
  attrs = TUnixAttrs();
  if (int32_t e = CheckName(name_src, true)) return e;
  if (int32_t e = CheckName(name_dst, true)) return e;
  // 16 covers both parents, FUID and FGID, plus each name with its length byte.
  return Request(
      CLTOMA_FUSE_RENAME, 16 + NameSize(name_src) + NameSize(name_dst),
      [&](WireWriter& w) {
        w.u32(parent_src).name(name_src).u32(parent_dst).name(name_dst).u32(FUID).u32(FGID);
      },
      [&](WireReader& r) { return DecodeNode(r, inode, attrs); }, kReqStatusZeroMalformed);
}

int32_t TMfsClient::Link(uint32_t inode, uint32_t parent_dst, const std::string& name_dst,
                         TUnixAttrs& attrs) {
  attrs = TUnixAttrs();
  if (int32_t e = CheckName(name_dst, true)) return e;
  // The linked inode in the answer is decoded into this local only; just attrs reach the caller.
  uint32_t linked = 0;
  return Request(
      CLTOMA_FUSE_LINK, 16 + NameSize(name_dst),
      [&](WireWriter& w) { w.u32(inode).u32(parent_dst).name(name_dst).u32(FUID).u32(FGID); },
      [&](WireReader& r) { return DecodeNode(r, linked, attrs); }, kReqStatusZeroMalformed);
}

int32_t TMfsClient::ReadLink(uint32_t inode, char* path, size_t pathSize) {
  // Unlike GetTrashPath, path is left untouched until an answer is accepted.
  if (path == nullptr || pathSize == 0) return MFS_ERROR_EINVAL;
  return Request(
      CLTOMA_FUSE_READLINK, 4, [&](WireWriter& w) { w.u32(inode); },
      [&](WireReader& r) -> int32_t {
        // Length L, then L bytes whose last is 0; the target ends at the first 0.
        if (r.left() < 4) return kAnswerRejected;
        const uint32_t len = r.u32();
        // The declared length must match the rest exactly and end in a zero, so strlen stops
        // inside the answer; a target with an earlier zero is cut there.
        if (len == 0 || r.left() != len || r.pos()[len - 1] != 0) return kAnswerRejected;
        const size_t n = std::strlen(reinterpret_cast<const char*>(r.pos()));
        // The target and its zero must fit: a 10-byte target needs pathSize 11, and anything
        // smaller fails with kMfsStatusResultTooLarge instead of being cut.
        if (n >= pathSize) return kMfsStatusResultTooLarge;
        std::memcpy(path, r.pos(), n + 1);
        return 0;
      },
      kReqStatusZeroMalformed);
}

int32_t TMfsClient::FileSnapshot(uint32_t src_inode, uint32_t parent_dst,
                                 const std::string& name_dst, uint8_t can_overwrite) {
  if (int32_t e = CheckName(name_dst, true)) return e;
  // From kMasterVer1628 the request ends in a zero byte and a zero u16, 19 fixed bytes, instead of
  // the single can_overwrite byte, 17 fixed bytes.
  const bool newLayout = FMasterVer >= kMasterVer1628;
  return Request(
      CLTOMA_FUSE_SNAPSHOT, (newLayout ? 19 : 17) + NameSize(name_dst),
      [&](WireWriter& w) {
        w.u32(src_inode).u32(parent_dst).name(name_dst).u32(FUID).u32(FGID);
        if (newLayout) {
          w.u8(0).u16(0);
        } else {
          w.u8(can_overwrite);
        }
      },
      StatusOnly);
}

}  // namespace mfs
