#include "data/mfs_chunk_retry.h"

#include <algorithm>
#include <mutex>

#include "platform/platform.h"

namespace mfs {

namespace {
std::mutex g_lock;
TChunkRetryPolicy g_policy;
constexpr uint32_t kPauseSliceMs = 50;  // how soon a pause notices stopping
}  // namespace

TChunkRetryPolicy ChunkRetryPolicy() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_policy;
}

void SetChunkRetryPolicy(const TChunkRetryPolicy& p) {
  std::lock_guard<std::mutex> g(g_lock);
  g_policy = p.tries == 0 ? TChunkRetryPolicy{} : p;
}

bool ChunkWriteRefusalIsFinal(int32_t result) {
  switch (result) {
    case 1:   // Operation not permitted
    case 2:   // Not a directory
    case 3:   // No such file or directory
    case 4:   // Permission denied
    case 6:   // Invalid argument
    case 10:  // Index too big
    case 33:  // Read-only file system
    case 34:  // Quota exceeded
    case 39:  // Operation not supported
      return true;
    default:
      return false;
  }
}

TChunkRetry::TChunkRetry(std::function<bool()> stopping)
    : FPolicy(ChunkRetryPolicy()), FStopping(std::move(stopping)) {}

bool TChunkRetry::Again(int32_t r) {
  if (ChunkWriteRefusalIsFinal(r) || FTries >= FPolicy.tries) return false;
  const uint32_t now = TickCount();
  if (FTries == 1) FFirstFailure = now;
  if (now - FFirstFailure >= FPolicy.deadlineMs) return false;
  uint32_t pause = FPolicy.firstPauseMs;
  for (uint32_t i = 1; i < FTries && pause < FPolicy.maxPauseMs; ++i) pause *= 2;
  pause = std::min(pause, FPolicy.maxPauseMs);
  for (uint32_t slept = 0; slept < pause; slept += kPauseSliceMs) {
    if (FStopping && FStopping()) return false;
    SleepMs(std::min(kPauseSliceMs, pause - slept));
  }
  if (FStopping && FStopping()) return false;
  ++FTries;
  return true;
}

}  // namespace mfs
