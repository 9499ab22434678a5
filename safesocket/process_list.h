#pragma once

// The running processes, by executable file name.

#include <string>
#include <vector>

#include "base/result.h"

namespace safesocket {

// The executable file name of every running process that can be seen
// ("tailscaled.exe" on Windows, the process's command name on POSIX).
base::Result<std::vector<std::string>> RunningProcessNames();

}  // namespace safesocket
