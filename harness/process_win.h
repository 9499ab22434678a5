#pragma once

// Windows only: how this package starts a program, for the other test
// packages that start programs their own way (in a job, say).

#include <string>
#include <utility>
#include <vector>

namespace harness::detail {

// This process's environment with `extra` added (a name already there, in
// any letter case, gets the new value), as the sorted block CreateProcessW takes.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& extra);

}  // namespace harness::detail
