#include "transfer/copy_rules.h"

#include <cmath>

#include "base/fault_wait.h"
#include "frame/msgbox.h"
#include "frame/remote_name.h"
#include "frame/state.h"
#include "frame/wfx_api.h"
#include "requests/mfs_settled.h"

namespace dolmen {

namespace {
constexpr uint32_t kSpaceFigureReuseMs = 1000;
}

uint64_t CopyBlockSize(uint64_t length) {
  constexpr uint64_t kMin = 65536, kMax = 1048576;
  uint64_t t = length / 100;
  if (t < kMin) t = kMin;
  if (t > kMax) t = kMax;
  uint64_t b = 1024;
  while (b * 65536 > t) b /= 4;
  uint64_t size = b * 65536;
  if (size < kMin) size = kMin;
  if (size > kMax) size = kMax;
  return size;
}

int RoundedPercent(uint64_t part, uint64_t whole) {
  if (whole == 0) return 100;
  // nearbyint rounds halves to even in the default rounding mode.
  return int(std::nearbyint(double(part) / double(whole) * 100.0));
}

bool ProgressAborts(const char16_t* source, const char16_t* target, int percent) {
  TProgressProcW progress = Callbacks().progressW;
  if (progress == nullptr) return false;
  return progress(PluginNumber(), reinterpret_cast<WCHAR*>(const_cast<char16_t*>(source)),
                  reinterpret_cast<WCHAR*>(const_cast<char16_t*>(target)),
                  percent) == kProgressAbort;
}

uint64_t NeededSpace(uint64_t length, uint8_t goal) {
  const uint64_t chunks = (length + mfs::MFSCHUNKSIZE - 1) / mfs::MFSCHUNKSIZE;
  const uint64_t blocks = (length + mfs::MFSBLOCKSIZE - 1) / mfs::MFSBLOCKSIZE;
  return (chunks * 5120 + blocks * mfs::MFSBLOCKSIZE) * goal;
}

RemoteSpace RecentRemoteSpace(mfs::TMfsClient& session) {
  RemoteSpace space;
  space.recent = session.RecentSpaceAvail(kSpaceFigureReuseMs, space.avail);
  space.known = space.recent && space.avail > 0;
  return space;
}

void AskRemoteSpace(mfs::TMfsClient& session, uint32_t dirInode, RemoteSpace& space) {
  if (!space.recent) {
    int64_t total = 0, trash = 0, reserved = 0;
    uint32_t inodes = 0;
    // Figures of a query that did not succeed are not figures; a query whose answer was
    // lost tells nothing either way.
    const int32_t r = session.StatFs(total, space.avail, trash, reserved, inodes);
    if (r != 0) space.avail = 0;
    space.lost = mfs::AnswerLost(session, r);
    space.known = r == 0 && total > 0;
  }
  if (session.GetGoal(dirInode, space.goal) != 0 || space.goal == 0) space.goal = 1;
}

void SettleRemoteSpace(mfs::TMfsClient& session, uint32_t dirInode, RemoteSpace& space,
                       const std::function<bool()>& stopping) {
  // A query whose answer was lost tells nothing: the master refuses the writes itself.
  if (space.known || space.lost || session.SessionID() == 0) return;
  mfs::TFaultWait wait(stopping);
  while (!space.known && !space.lost && wait.Again()) {
    if (session.Connect() != 0) continue;
    space.recent = false;
    AskRemoteSpace(session, dirInode, space);
  }
}

bool RemoteSpaceAllows(const RemoteSpace& space, uint64_t length) {
  // Not known (a lost or refused query, a master still without its chunk servers' figures
  // when the wait ended) or nothing at all: no figure to show. The master refuses the writes
  // itself when the space runs out, with a box of its own status.
  if (space.lost || !space.known || space.avail <= 0) return true;
  if (NeededSpace(length, space.goal) <= uint64_t(space.avail)) return true;
  ShowNoSpaceGoal(int64_t(length), space.goal, space.avail);
  return false;
}

int SourceUnchanged(mfs::TMfsClient& session, uint32_t inode, const mfs::TUnixAttrs& began,
                    FaultProgress& waiting) {
  mfs::TUnixAttrs now;
  mfs::TFaultWait wait(waiting.Stopping());
  const int32_t asked = mfs::AskSettled(session, wait, [&] { return session.GetAttr(inode, 1, now); });
  if (waiting.Aborted()) return kFsFileUserAbort;
  if (asked != 0) {
    if (mfs::AnswerLost(session, asked)) ShowCantConnect();
    return kFsFileReadError;
  }
  // Not the change time: another client's rename or mode change moves it and leaves the data
  // as it was read.
  if (now.attr_length != began.attr_length || now.attr_mtime != began.attr_mtime) {
    session.Log(mfs::MFS_LOG_ERRO, u"transfer; the source changed while it was read", 0);
    return kFsFileReadError;
  }
  return kFsFileOk;
}

}  // namespace dolmen
