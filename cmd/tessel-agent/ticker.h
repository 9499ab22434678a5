#pragma once

// A periodic ticker for a single thread: ticks fall on a fixed grid from the
// ticker's creation, and like a one-slot tick channel, a tick that came while
// the caller was busy is delivered at once while any further missed ones are
// dropped.

#include <chrono>

#include "base/deadline.h"
#include "base/result.h"

namespace agent {

class Ticker {
 public:
  using Clock = base::Deadline::Clock;

  // The first tick comes `period` from now.
  explicit Ticker(Clock::duration period);

  // Waits for the next tick; fails with the deadline's error if the deadline
  // passes first.
  base::Result<void> Wait(base::Deadline deadline);

 private:
  Clock::time_point start_;
  Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace agent
