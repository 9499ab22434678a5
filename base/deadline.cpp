#include "base/deadline.h"

#include <thread>

namespace base {

Deadline::Clock::duration Deadline::Remaining() const {
  auto now = Clock::now();
  return now >= when_ ? Clock::duration::zero() : when_ - now;
}

Deadline Deadline::Within(Clock::duration d) const {
  auto now = Clock::now();
  if (when_ - now <= d) return *this;
  return Deadline(now + d);
}

Result<void> Deadline::Sleep(Clock::duration d) const {
  if (Remaining() < d) {
    std::this_thread::sleep_until(when_);
    return DeadlineExceededError();
  }
  std::this_thread::sleep_for(d);
  return {};
}

Result<void> Deadline::Check() const {
  if (Expired()) return DeadlineExceededError();
  return {};
}

}  // namespace base
