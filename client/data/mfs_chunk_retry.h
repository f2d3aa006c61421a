// How a failed chunk write is tried again, shared by the streamed upload and the sequential
// file writer: the chunk is asked for again (a fresh chain and version) and its data sent
// again from the source, a bounded number of times, with growing pauses, and no new try once
// the time since the first failure is up.
#pragma once

#include <cstdint>
#include <functional>

namespace mfs {

struct TChunkRetryPolicy {
  // 8 tries: a lost server needs one or two (the master lists it until it sees the
  // connection drop), a frozen one costs one chunk-server time-out per try until the master
  // drops it or it wakes, and a master that answers "busy" or "locked" while it rearranges the
  // chunk needs a few more; beyond that the cluster is not coming back within a copy's time.
  uint32_t tries = 8;
  // Pauses 250, 500, 1000, 2000, 4000, 4000 ... ms (about 16 s in all over 8 tries): short
  // enough for a quick recovery, long enough for a master to notice a lost server.
  uint32_t firstPauseMs = 250;
  uint32_t maxPauseMs = 4000;
  // No new try starts later than this after the first failure (a try itself may take up to
  // a chunk-server or master time-out more).
  uint32_t deadlineMs = 60000;
};

// The policy every write uses; tests shorten it. A zeroed policy restores the default.
TChunkRetryPolicy ChunkRetryPolicy();
void SetChunkRetryPolicy(const TChunkRetryPolicy& p);

// A refusal that no new try can change (the file or the permission is wrong, no space or
// quota is left, the file system is read-only): tried once only.
bool ChunkWriteRefusalIsFinal(int32_t result);

class TChunkRetry {
 public:
  // stopping, when given, ends a pause early (an abort, another stream's failure).
  explicit TChunkRetry(std::function<bool()> stopping = nullptr);
  // After a failed try with result r: true once the pause before the next try is over;
  // false when r is final, the tries or the time are used up, or stopping turned true.
  bool Again(int32_t r);
  uint32_t tries() const { return FTries; }

 private:
  TChunkRetryPolicy FPolicy;
  std::function<bool()> FStopping;
  uint32_t FTries = 1;  // the first try is under way
  uint32_t FFirstFailure = 0;
};

}  // namespace mfs
