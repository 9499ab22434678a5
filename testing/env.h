#pragma once

#include <string_view>

namespace testing {

// Changes this process's environment, as getenv and child processes see it.
void SetEnv(std::string_view name, std::string_view value);
void UnsetEnv(std::string_view name);

}  // namespace testing
