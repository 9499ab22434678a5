#pragma once

// Internal, Windows only: the security descriptor of the product's state
// directory.

#include <windows.h>

#include <functional>
#include <memory>

#include "base/result.h"
#include "paths/statedir_internal.h"
#include "util/winutil/sid_win.h"
#include "util/winutil/usersids.h"

namespace paths {

using LocalACL = std::unique_ptr<ACL, decltype(&LocalFree)>;

// A new list of exactly two entries, with nothing merged from before: full
// access for `user` and for the built-in Administrators group `admins`, both
// inherited by sub-folders and files.
base::Result<LocalACL> stateDirACL(PSID user, PSID admins);

// A new list for a directory that the walk creates above the state
// directory: full access for the local system and the Administrators group,
// and for `creator` when it is not null, inherited by sub-folders and files.
base::Result<LocalACL> walkDirACL(PSID system, PSID admins, PSID creator);

// The owner, the token's primary group, and the protected two-entry list,
// with a descriptor that points into them. The owner is the token's user,
// or the Administrators group for a privileged token, as Windows itself
// makes it for administrators' objects: an owner that the owner rule trusts.
struct StateDirSecurity {
  winutil::LocalSID user{nullptr, &LocalFree};
  winutil::LocalSID group{nullptr, &LocalFree};
  BYTE admins[SECURITY_MAX_SID_SIZE] = {};
  PSID owner = nullptr;
  LocalACL acl{nullptr, &LocalFree};
  SECURITY_DESCRIPTOR descriptor = {};
  // For the directories the walk creates above it: the same owner and group
  // with walkDirACL, protected too; the token's user is the creator unless
  // the token is privileged, so that an unprivileged walk can go on below.
  BYTE system[SECURITY_MAX_SID_SIZE] = {};
  LocalACL walk_acl{nullptr, &LocalFree};
  SECURITY_DESCRIPTOR walk_descriptor = {};
};
base::Result<std::unique_ptr<StateDirSecurity>> stateDirSecurity();

// The same for a token with `sids` that holds the Administrators group or is
// the local system (`privileged`) or not.
base::Result<std::unique_ptr<StateDirSecurity>> stateDirSecurityFor(const winutil::UserSIDs& sids, bool privileged);

}  // namespace paths

namespace paths {

// What a test puts between the walk's steps: `after_step` runs once a level
// (0 for the anchor) is held and checked, and `read_tag` is what the walk
// then reads again of each held level (its index given).
struct WalkSeams {
  std::function<void(size_t level)> after_step;
  std::function<void(size_t level)> before_move;
  std::function<base::Result<FILE_ATTRIBUTE_TAG_INFO>(HANDLE h, size_t level)> read_tag;
  // True for a level whose ordinary open is to be denied, as an access list
  // that grants this process nothing makes it.
  std::function<bool(size_t level)> deny_open;
};

// walkStateDir with `seams`; a seam left empty is the system's.
base::Result<void> walkStateDirWith(const StateDirWalk& walk, bool rule, const OwnerTrust& trust, bool move_aside,
                                    const WalkSeams& seams, std::intptr_t* held = nullptr);

}  // namespace paths
