#pragma once

// Internal, Windows only: the access list of the product's state directory.

#include <windows.h>

#include <memory>

#include "base/result.h"

namespace paths {

using LocalAcl = std::unique_ptr<ACL, decltype(&LocalFree)>;

// A new list of exactly two entries, with nothing merged from before: full
// access for `user` and for the built-in Administrators group `admins`, both
// inherited by sub-folders and files.
base::Result<LocalAcl> stateDirAcl(PSID user, PSID admins);

}  // namespace paths
