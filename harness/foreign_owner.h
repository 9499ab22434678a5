#pragma once

// Files owned by someone else, for tests of the owner rules.

#include <string>

#include "base/result.h"

namespace harness {

// Gives `path` itself (a link, not what it leads to) to an account that is
// neither this process's user nor an administrator. POSIX, as root only: the
// account "nobody"; elsewhere it fails, saying why.
base::Result<void> GiveToAnotherUser(const std::string& path);

}  // namespace harness
