// Waiting out a lost master or chunk server: every step of a transfer that meets such a fault
// (a chunk read or write, the naming of a whole copy, a move's delete, a rename or snapshot, a
// request whose answer was lost) tries again after growing pauses, within one bound counted
// from the first failure. A pause asks its caller every quarter of a second whether to stop,
// which is where the plug-in reports progress and sees an abort.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace mfs {

struct TFaultWaitPolicy {
  // Pauses 250, 500, 1000, 2000, 4000, 4000 ... ms: short enough for a quick recovery (a lost
  // chunk server needs one or two), long enough not to hammer a master that is starting again.
  uint32_t firstPauseMs = 250;
  uint32_t maxPauseMs = 4000;
  // No new try starts later than this after the first failure; a try under way may still take
  // up to its own time-out.
  uint32_t boundMs = 60000;
  // Tries in all, the first included; 0: as many as the bound allows. Tests that run under a
  // clock of their own (which the bound never sees move) cap them.
  uint32_t maxTries = 0;
};

// The policy every wait uses; tests shorten it. A zero bound restores the default.
TFaultWaitPolicy FaultWaitPolicy();
void SetFaultWaitPolicy(const TFaultWaitPolicy& p);

// True while some wait of this process is alive (a transfer or another call that waits out
// faults is under way): a master found away is then tried again only at the pauses of those
// waits, while once none is left a call (a user's listing after a copy gave up) may try it
// at once.
bool FaultWaitsUnderWay();

// How often a pause calls its stopping check.
constexpr uint32_t kFaultWaitTickMs = 250;

class TFaultWait {
 public:
  // stopping, when given, is asked at least every kFaultWaitTickMs during a pause (and once
  // before it); true ends the wait (an abort, another stream's failure).
  explicit TFaultWait(std::function<bool()> stopping = nullptr);
  // After a failed try: true once the pause before the next try is over; false when the bound
  // since the first failure has passed or stopping turned true.
  bool Again();
  // True once stopping has ended the wait.
  bool Stopped() const { return FStopped; }
  // Tries so far, the first included (1 until the first Again).
  uint32_t tries() const { return FTries; }
  // True once the bound has passed since the first failure (false before any failure).
  bool Expired() const;

 private:
  TFaultWaitPolicy FPolicy;
  std::function<bool()> FStopping;
  uint32_t FTries = 1;
  // The bound is wall time, whatever clock the transfer's other rules read.
  std::chrono::steady_clock::time_point FFirstFailure;
  bool FStopped = false;
  // Counts this wait in FaultWaitsUnderWay while it lives (a copy counts as one more).
  class TMark {
   public:
    TMark();
    TMark(const TMark&) : TMark() {}
    TMark& operator=(const TMark&) { return *this; }
    ~TMark();
  };
  TMark FMark;
};

}  // namespace mfs
