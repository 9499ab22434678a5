#pragma once

#include <ctime>

namespace base {

// The broken-down local time of `t`, thread-safe.
std::tm LocalTime(std::time_t t);

}  // namespace base
