// A transfer's waits for a lost master or chunk server as the host sees them: its progress
// callback is still called with the last percent (every pause asks the wait's stopping check
// each quarter second), and an abort answered there ends the wait and the transfer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "session/mfs_client.h"

namespace dolmen {

class FaultProgress {
 public:
  FaultProgress(const char16_t* source, const char16_t* target) : FSource(source), FTarget(target) {}
  // The percent the host saw last.
  void Percent(int percent) { FPercent = percent; }
  // A wait's stopping check, for the calling thread only: reports the last percent; true
  // once the user has aborted.
  std::function<bool()> Stopping();
  bool Aborted() const { return FAborted; }

 private:
  const char16_t* FSource;
  const char16_t* FTarget;
  int FPercent = 0;
  std::atomic<bool> FAborted{false};
};

// Connect; a session that had reached its master in this process waits out one that is
// starting again (a refused connection, a refused registration) within the one bound, with
// progress. A master never reached fails at once. 0, or Connect's last result (also when
// the user aborted: see progress.Aborted()).
int32_t ConnectWaiting(mfs::TMfsClient& session, FaultProgress& progress);

}  // namespace dolmen
