#pragma once

// Internal, Windows only: the security descriptor of the product's state
// directory.

#include <windows.h>

#include <memory>

#include "base/result.h"
#include "util/winutil/sid_win.h"

namespace paths {

using LocalAcl = std::unique_ptr<ACL, decltype(&LocalFree)>;

// A new list of exactly two entries, with nothing merged from before: full
// access for `user` and for the built-in Administrators group `admins`, both
// inherited by sub-folders and files.
base::Result<LocalAcl> stateDirAcl(PSID user, PSID admins);

// The token's user as owner, its primary group, and the protected two-entry
// list, with a descriptor that points into them.
struct StateDirSecurity {
  winutil::LocalSid user{nullptr, &LocalFree};
  winutil::LocalSid group{nullptr, &LocalFree};
  BYTE admins[SECURITY_MAX_SID_SIZE] = {};
  LocalAcl acl{nullptr, &LocalFree};
  SECURITY_DESCRIPTOR descriptor = {};
};
base::Result<std::unique_ptr<StateDirSecurity>> stateDirSecurity();

}  // namespace paths
