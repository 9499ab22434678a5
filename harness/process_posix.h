#pragma once

// POSIX only: how this package starts a program, for the other test packages
// that start programs their own way (in a process group, say).

#include <string>
#include <utility>
#include <vector>

namespace harness::detail {

// This process's environment with `extra` added; a name already present
// takes the new value.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& extra);

}  // namespace harness::detail
