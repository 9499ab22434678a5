/*
 * Wraps localtime_r, which fills the caller's buffer, not a shared one.
 */
#include "base/localtime.h"

namespace base {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace base
