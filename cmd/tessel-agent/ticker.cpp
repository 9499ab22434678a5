#include "cmd/tessel-agent/ticker.h"

#include <thread>

namespace agent {
namespace {

// A sleep may end a little early (on Windows the timer and the clock differ
// slightly), so sleep again until the clock has passed `when`.
void sleepUntil(Ticker::Clock::time_point when) {
  for (auto now = Ticker::Clock::now(); now < when; now = Ticker::Clock::now()) {
    std::this_thread::sleep_for(when - now);
  }
}

}  // namespace

Ticker::Ticker(Clock::duration period) : start_(Clock::now()), period_(period), next_(start_ + period) {}

base::Result<void> Ticker::Wait(base::Deadline deadline) {
  if (deadline.Expired() || deadline.When() <= next_) {
    sleepUntil(deadline.When());
    return base::DeadlineExceededError();
  }
  sleepUntil(next_);
  // The next tick is the first grid point after now: ticks missed while the
  // caller was busy, beyond the one just delivered, are dropped.
  auto elapsed = Clock::now() - start_;
  next_ = start_ + (elapsed / period_ + 1) * period_;
  return {};
}

}  // namespace agent
