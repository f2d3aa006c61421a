// How a failed chunk write or read is tried again, shared by the streamed upload and download
// and the sequential file writer: the chunk is asked for again (a fresh chain and version, or
// a fresh location) and the data sent or read again, with the pauses and the one bound of
// every wait for a lost master or chunk server (base/fault_wait.h); a refusal no new try can
// change ends it at once.
#pragma once

#include <cstdint>
#include <functional>

#include "base/fault_wait.h"

namespace mfs {

// A refusal that no new try can change (the file or the permission is wrong, quota is
// exceeded, the file system is read-only): tried once only.
bool ChunkWriteRefusalIsFinal(int32_t result);

class TChunkRetry {
 public:
  // stopping, when given, is asked during the pauses and ends them (an abort, another
  // stream's failure).
  explicit TChunkRetry(std::function<bool()> stopping = nullptr) : FWait(std::move(stopping)) {}
  // After a failed try with result r: true once the pause before the next try is over;
  // false when r is final, the bound has passed or stopping turned true.
  bool Again(int32_t r) { return !ChunkWriteRefusalIsFinal(r) && FWait.Again(); }
  uint32_t tries() const { return FWait.tries(); }
  bool Stopped() const { return FWait.Stopped(); }

 private:
  TFaultWait FWait;
};

}  // namespace mfs
