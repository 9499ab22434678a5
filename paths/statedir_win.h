#pragma once

// Internal, Windows only: the security descriptor of the product's state
// directory.

#include <windows.h>

#include <memory>

#include "base/result.h"
#include "util/winutil/sid_win.h"
#include "util/winutil/usersids.h"

namespace paths {

using LocalAcl = std::unique_ptr<ACL, decltype(&LocalFree)>;

// A new list of exactly two entries, with nothing merged from before: full
// access for `user` and for the built-in Administrators group `admins`, both
// inherited by sub-folders and files.
base::Result<LocalAcl> stateDirAcl(PSID user, PSID admins);

// The owner, the token's primary group, and the protected two-entry list,
// with a descriptor that points into them. The owner is the token's user,
// or the Administrators group for a privileged token, as Windows itself
// makes it for administrators' objects: an owner that the owner rule trusts.
struct StateDirSecurity {
  winutil::LocalSid user{nullptr, &LocalFree};
  winutil::LocalSid group{nullptr, &LocalFree};
  BYTE admins[SECURITY_MAX_SID_SIZE] = {};
  PSID owner = nullptr;
  LocalAcl acl{nullptr, &LocalFree};
  SECURITY_DESCRIPTOR descriptor = {};
};
base::Result<std::unique_ptr<StateDirSecurity>> stateDirSecurity();

// The same for a token with `sids` that holds the Administrators group or is
// the local system (`privileged`) or not.
base::Result<std::unique_ptr<StateDirSecurity>> stateDirSecurityFor(const winutil::UserSIDs& sids, bool privileged);

}  // namespace paths
