#pragma once

#include <chrono>

#include "base/result.h"

namespace base {

// A point in time after which every operation that was handed it gives up
// with "context deadline exceeded". Passed explicitly to everything that waits.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  static Deadline At(Clock::time_point when) { return Deadline(when); }
  static Deadline After(Clock::duration d) { return Deadline(Clock::now() + d); }
  static Deadline Never() { return Deadline(Clock::time_point::max()); }

  Clock::time_point When() const { return when_; }
  bool Expired() const { return Clock::now() >= when_; }
  // Time left, never negative.
  Clock::duration Remaining() const;
  // The earlier of this deadline and `d` from now.
  Deadline Within(Clock::duration d) const;

  // Waits `d`, or fails with the deadline's error if it passes first.
  Result<void> Sleep(Clock::duration d) const;
  // Fails with the deadline's error once it has passed.
  Result<void> Check() const;

 private:
  explicit Deadline(Clock::time_point when) : when_(when) {}
  Clock::time_point when_;
};

}  // namespace base
