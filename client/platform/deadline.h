// A deadline on the library's millisecond clock (TickCount, which tests can replace): the
// bound of a whole exchange or call, however many messages or pieces it takes.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace mfs {

class TDeadline {
 public:
  explicit TDeadline(uint32_t ms) : start_(TickCount()), span_(ms) {}
  // Milliseconds left, 0 once the deadline has passed.
  uint32_t Left() const {
    const uint32_t spent = TickCount() - start_;
    return spent >= span_ ? 0 : span_ - spent;
  }
  bool Passed() const { return Left() == 0; }
  // The time-out of one step cut to what is left; never 0, which the socket routines take
  // for "no time-out".
  uint32_t Cap(uint32_t stepMs) const {
    const uint32_t left = Left();
    const uint32_t ms = stepMs == 0 || left < stepMs ? left : stepMs;
    return ms == 0 ? 1 : ms;
  }

 private:
  uint32_t start_;
  uint32_t span_;
};

}  // namespace mfs
