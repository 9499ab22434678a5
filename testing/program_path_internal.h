#pragma once

#include <string_view>

namespace testing::detail {

// ".exe" on Windows, nothing elsewhere.
extern const std::string_view kExecutableSuffix;

}  // namespace testing::detail
