/*
 * Wraps localtime_s, which here takes the result pointer first.
 */
#include "base/localtime.h"

namespace base {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace base
