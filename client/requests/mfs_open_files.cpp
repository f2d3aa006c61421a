// The inodes a session holds open for its transfers. The master keeps every file a session
// opened until the session says which ones it still holds, so one transfer that ends must
// name the files the others still read or write.
#include <algorithm>

#include "session/mfs_client.h"

namespace mfs {

void TMfsClient::NoteFileOpen(uint32_t inode) {
  TLockGuard scWr(FLockScWr);
  FOpenInodes.push_back(inode);
}

int32_t TMfsClient::ReleaseFile(uint32_t inode) {
  TLockGuard scWr(FLockScWr);
  auto it = std::find(FOpenInodes.begin(), FOpenInodes.end(), inode);
  if (it != FOpenInodes.end()) FOpenInodes.erase(it);
  FReleaseDue = true;  // the list is taken when it goes, so it is never stale
  return 0;
}

bool TMfsClient::ReleaseDue() {
  TLockGuard scWr(FLockScWr);
  return FReleaseDue;
}

std::vector<uint32_t> TMfsClient::OpenFiles() {
  TLockGuard scWr(FLockScWr);
  return FOpenInodes;
}

}  // namespace mfs
