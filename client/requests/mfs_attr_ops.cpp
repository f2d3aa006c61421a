// Requests about one inode other than its name: goal, trash time, attributes, the open check
// and truncation. Layouts of GETATTR and SETATTR depend on the master's version.
#include "session/mfs_client.h"
#include "session/mfs_fuse_msgs.h"
#include "session/mfs_master_proto.h"

namespace mfs {

namespace {

// A 35-byte attribute block is the whole answer.
int32_t DecodeAttrAnswer(WireReader& r, TUnixAttrs& attrs) {
  // Anything but exactly kAttrBlockSize bytes is rejected, so DecodeAttrs never reads past the
  // answer and trailing bytes never pass unnoticed.
  if (r.left() != kAttrBlockSize) return TMfsClient::kAnswerRejected;
  DecodeAttrs(r.pos(), attrs);
  return 0;
}

// A request answered by an attribute block. attrs changes only when the answer decoded, so a
// failure leaves the caller's values as they were.
int32_t RequestAttrs(TMfsClient& c, uint32_t cmd, uint32_t size,
                     const TMfsClient::TPayloadWriter& write, TUnixAttrs& attrs) {
  // Decoding into a local copy lets attrs serve both as the source of SetAttr's request and as its
  // result.
  TUnixAttrs answer;
  bool decoded = false;
  const int32_t r = c.Request(
      cmd, size, write,
      [&](WireReader& a) {
        const int32_t d = DecodeAttrAnswer(a, answer);
        decoded = d == 0;
        return d;
      },
      TMfsClient::kReqStatusZeroMalformed);
  // Both checks are needed: attrs is copied only when Request succeeded and the decoder accepted
  // the block.
  if (r == 0 && decoded) attrs = answer;
  return r;
}

// A goal or trash-time answer about one inode must list exactly one node.
bool OneNode(uint32_t files, uint32_t dirs, uint32_t count) {
  // Example: files 1, dirs 0, count 1 passes; files 1 with dirs 1, or a count of 2, fails, since
  // the answer then covers more than the one inode asked about.
  return ((files == 1 && dirs == 0) || (files == 0 && dirs == 1)) && count == 1;
}

}  // namespace

int32_t TMfsClient::GetGoal(uint32_t inode, uint8_t& goal) {
  // Starting at 0 means a rejected answer, a status answer or the storage-class case leaves goal
  // 0.
  goal = 0;
  return Request(
      CLTOMA_FUSE_GETGOAL, 5, [&](WireWriter& w) { w.u32(inode).u8(0); },
      [&](WireReader& r) -> int32_t {
        // Two bytes (no plain goal listed) come for a file in a storage class: nothing to
        // show, yet nothing wrong with the session either.
        if (r.left() == 2 && GetU8(r.pos()) == 0 && GetU8(r.pos() + 1) == 0) return -1;
        // Seven bytes: file count, directory count, the goal, then a u32 count for that goal.
        if (r.left() != 7) return kAnswerRejected;
        const uint8_t files = r.u8();
        const uint8_t dirs = r.u8();
        goal = r.u8();
        if (OneNode(files, dirs, r.u32())) return 0;
        // A well-sized answer that describes other than one node drops the session before failing.
        SetConnected(false);
        return -1;
      },
      kReqStatusZeroMalformed);
}

int32_t TMfsClient::GetTrashTime(uint32_t inode, uint32_t& trashtime) {
  trashtime = 0;
  return Request(
      CLTOMA_FUSE_GETTRASHTIME, 5, [&](WireWriter& w) { w.u32(inode).u8(0); },
      [&](WireReader& r) -> int32_t {
        // Sixteen bytes of four u32 fields; a wrong node count only fails the call here and,
        // unlike GetGoal, keeps the session.
        if (r.left() != 16) return kAnswerRejected;
        const uint32_t files = r.u32();
        const uint32_t dirs = r.u32();
        trashtime = r.u32();
        return OneNode(files, dirs, r.u32()) ? 0 : -1;
      },
      kReqStatusZeroMalformed);
}

int32_t TMfsClient::SetGoal(uint32_t inode, uint8_t goal, uint32_t& changed,
                            uint32_t& notchanged, uint32_t& notpermitted,
                            uint32_t& quotaexceeded) {
  // An out-of-range goal is clamped to FMinGoal..FMaxGoal and sent rather than refused.
  if (goal < FMinGoal) goal = FMinGoal;
  if (goal > FMaxGoal) goal = FMaxGoal;
  changed = notchanged = notpermitted = quotaexceeded = 0;
  return Request(
      CLTOMA_FUSE_SETGOAL, 10, [&](WireWriter& w) { w.u32(inode).u32(FUID).u8(goal).u8(0); },
      [&](WireReader& r) -> int32_t {
        // Twelve bytes carry three counters; a 16-byte answer adds the quota-exceeded count, which
        // otherwise stays 0.
        if (r.left() != 12 && r.left() != 16) return kAnswerRejected;
        changed = r.u32();
        notchanged = r.u32();
        notpermitted = r.u32();
        if (r.left() == 4) quotaexceeded = r.u32();
        return 0;
      },
      kReqStatusZeroMalformed);
}

int32_t TMfsClient::SetGoal(uint32_t inode, uint8_t goal) {
  uint32_t changed, notchanged, notpermitted, quotaexceeded;
  return SetGoal(inode, goal, changed, notchanged, notpermitted, quotaexceeded);
}

int32_t TMfsClient::SetTrashTime(uint32_t inode, uint32_t trashtime, uint32_t& changed,
                                 uint32_t& notchanged, uint32_t& notpermitted) {
  changed = notchanged = notpermitted = 0;
  return Request(
      CLTOMA_FUSE_SETTRASHTIME, 13,
      [&](WireWriter& w) { w.u32(inode).u32(FUID).u32(trashtime).u8(0); },
      [&](WireReader& r) -> int32_t {
        if (r.left() != 12) return kAnswerRejected;
        changed = r.u32();
        notchanged = r.u32();
        notpermitted = r.u32();
        return 0;
      },
      kReqStatusZeroMalformed);
}

int32_t TMfsClient::SetTrashTime(uint32_t inode, uint32_t trashtime) {
  uint32_t changed, notchanged, notpermitted;
  return SetTrashTime(inode, trashtime, changed, notchanged, notpermitted);
}

int32_t TMfsClient::GetAttr(uint32_t inode, uint8_t opened, TUnixAttrs& attrs) {
  attrs = TUnixAttrs();
  // From kMasterVer1628 the request holds an opened byte after the inode, so its size grows from
  // 12 to 13.
  const bool withOpened = FMasterVer >= kMasterVer1628;
  return Request(
      CLTOMA_FUSE_GETATTR, withOpened ? 13 : 12,
      [&](WireWriter& w) {
        w.u32(inode);
        if (withOpened) w.u8(opened);
        w.u32(FUID).u32(FGID);
      },
      [&](WireReader& r) { return DecodeAttrAnswer(r, attrs); }, kReqStatusZeroMalformed);
}

int32_t TMfsClient::SetAttr(uint32_t inode, uint8_t opened, uint8_t setmask,
                            uint8_t sugidclearmode, TUnixAttrs& attrs) {
  const bool withOpened = FMasterVer >= kMasterVer1628;
  const bool withSugid = FMasterVer >= kMasterVer1625;
  // Example: a master passing both version checks gets 31 + 1 + 1 = 33 bytes; one passing neither
  // gets 31.
  const uint32_t size = 31 + (withOpened ? 1 : 0) + (withSugid ? 1 : 0);
  // The request is built from attrs before the answer may replace them.
  return RequestAttrs(*this, CLTOMA_FUSE_SETATTR, size,
                      [&](WireWriter& w) {
                        w.u32(inode);
                        if (withOpened) w.u8(opened);
                        w.u32(FUID).u32(FGID).u8(setmask);
                        w.u16(attrs.attr_mode).u32(attrs.attr_uid).u32(attrs.attr_gid);
                        // Times are sent as 32-bit values, cast down from whatever type attrs
                        // holds.
                        w.u32(uint32_t(attrs.attr_atime)).u32(uint32_t(attrs.attr_mtime));
                        if (withSugid) w.u8(sugidclearmode);
                      },
                      attrs);
}

int32_t TMfsClient::OpenCheck(uint32_t inode, uint8_t flags, TUnixAttrs& attrs) {
  // Attributes are cleared first, so a refused open returns default values.
  attrs = TUnixAttrs();
  return Request(
      CLTOMA_FUSE_OPEN, 13, [&](WireWriter& w) { w.u32(inode).u32(FUID).u32(FGID).u8(flags); },
      [&](WireReader& r) { return DecodeAttrAnswer(r, attrs); }, kReqStatusZeroMalformed);
}

int32_t TMfsClient::Truncate(uint32_t inode, bool is_open, uint64_t new_size, TUnixAttrs& attrs) {
  // Unlike GetAttr, attrs is kept on failure, because RequestAttrs copies only a decoded answer.
  return RequestAttrs(*this, CLTOMA_FUSE_TRUNCATE, 21,
                      [&](WireWriter& w) {
                        w.u32(inode).u8(is_open ? 1 : 0).u32(FUID).u32(FGID).u64(new_size);
                      },
                      attrs);
}

}  // namespace mfs
