#pragma once

#include <string_view>

namespace envknob {

// Test helpers: change this process's environment as the knob reader sees it.
void SetTestEnv(std::string_view name, std::string_view value);
void UnsetTestEnv(std::string_view name);

}  // namespace envknob
