#pragma once

#include <string_view>

namespace harness::detail {

// ".exe" on Windows, nothing elsewhere.
extern const std::string_view kExecutableSuffix;

}  // namespace harness::detail
