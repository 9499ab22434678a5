#pragma once

// Who may own the product's state directories and state files.

#include <string>

#include "base/error.h"
#include "base/result.h"

namespace winutil {

// The cause when an owner can be neither trusted nor ruled out: an account
// that the local accounts database does not know, or a domain that cannot be
// reached.
extern const base::ErrorIdentity kErrOwnerUndecided;

// Whether `sid` (a security identifier in string form) is an owner that no
// standard user can be. Windows: the local system, TrustedInstaller, the
// built-in Administrators group, or an account in the local Administrators
// group, directly or through a domain group. POSIX: root ("S-1-22-1-0") or the
// effective user. An owner that cannot be decided fails with
// kErrOwnerUndecided.
base::Result<bool> IsTrustedOwner(const std::string& sid);

// Whether this process runs with the rights to repair the product's state
// directories: on Windows a token holding the Administrators group, or the
// local system; on POSIX the root user.
base::Result<bool> RunsPrivileged();

}  // namespace winutil
