#pragma once

// Who may own the product's state directories and state files.

#include <string>

#include "base/result.h"

namespace winutil {

// Whether `sid` (a security identifier in string form) is an owner that no
// standard user can be. Windows: the local system, TrustedInstaller, the
// built-in Administrators group, or an account in the local Administrators
// group. POSIX: root ("S-1-22-1-0") or the effective user. A failed look-up
// of the group's members is returned as it is.
base::Result<bool> IsTrustedOwner(const std::string& sid);

}  // namespace winutil
