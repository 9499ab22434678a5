#pragma once

// Internal: the platform pieces under the state locations and the
// state-directory rule.

#include <string>

#include "base/result.h"

namespace paths {

// Where ProgramData lies: the variable's value, or this platform's default
// when it is unset or empty ("" for none).
std::string programDataRoot();

// Creates one directory (mode 0700 on POSIX) whose parent exists.
base::Result<void> mkdirOne(const std::string& dir);

// The error for a path that should be a directory and is something else.
base::Error notDirectoryError(const std::string& path);

// The platform's invalid-argument error.
base::Error invalidArgumentError();

// Gives `dir` the product's access rule.
base::Result<void> applyStateDirRule(const std::string& dir);

}  // namespace paths
