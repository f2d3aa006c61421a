/*
 * Paces retries after a failure. Each TFaultWait copies the process-wide policy when it is built,
 * and each Again call sleeps a doubling pause, cut short by the stopping callback, until the tries
 * or the time bound run out. Each live TMark adds one to an atomic count, which FaultWaitsUnderWay
 * reports.
 */
#include "base/fault_wait.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/platform.h"

namespace mfs {

namespace {
std::mutex g_lock;
TFaultWaitPolicy g_policy;
std::atomic<int> g_underWay{0};
}  // namespace

bool FaultWaitsUnderWay() { return g_underWay.load() > 0; }

TFaultWait::TMark::TMark() { ++g_underWay; }

TFaultWait::TMark::~TMark() { --g_underWay; }

TFaultWaitPolicy FaultWaitPolicy() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_policy;
}

void SetFaultWaitPolicy(const TFaultWaitPolicy& p) {
  std::lock_guard<std::mutex> g(g_lock);
  // A boundMs of zero restores the default policy, since a zero bound would make every Again fail
  // at once.
  g_policy = p.boundMs == 0 ? TFaultWaitPolicy{} : p;
}

TFaultWait::TFaultWait(std::function<bool()> stopping)
    : FPolicy(FaultWaitPolicy()), FStopping(std::move(stopping)) {}

namespace {
uint32_t MsSince(std::chrono::steady_clock::time_point t) {
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}
}  // namespace

// Only true once Again has returned true and so started the clock.
bool TFaultWait::Expired() const { return FTries > 1 && MsSince(FFirstFailure) >= FPolicy.boundMs; }

bool TFaultWait::Again() {
  if (FStopped || (FPolicy.maxTries != 0 && FTries >= FPolicy.maxTries)) return false;
  // The bound counts from the first retry, not from construction.
  if (FTries == 1) FFirstFailure = std::chrono::steady_clock::now();
  const uint32_t spent = MsSince(FFirstFailure);
  if (spent >= FPolicy.boundMs) return false;
  uint32_t pause = FPolicy.firstPauseMs;
  // The pause doubles for each earlier try: firstPauseMs 100 with FTries 3 gives 400. It is then
  // capped by maxPauseMs and by what remains of boundMs.
  for (uint32_t i = 1; i < FTries && pause < FPolicy.maxPauseMs; ++i) pause *= 2;
  pause = std::min({pause, FPolicy.maxPauseMs, FPolicy.boundMs - spent});
  // The sleeps are counted rather than the clock read, so that a pause ends under a clock
  // that only a test moves.
  for (uint32_t slept = 0;;) {
    // Checked before every tick, the first included, so a stop ends the wait within
    // kFaultWaitTickMs and makes every later Again fail.
    if (FStopping && FStopping()) {
      FStopped = true;
      return false;
    }
    if (slept >= pause) break;
    const uint32_t step = std::min(kFaultWaitTickMs, pause - slept);
    SleepMs(step);
    slept += step;
  }
  ++FTries;
  return true;
}

}  // namespace mfs
