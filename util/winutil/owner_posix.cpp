#include "util/winutil/owner.h"

#include <unistd.h>

#include "util/winutil/usersids.h"

namespace winutil {

const base::ErrorIdentity kErrOwnerUndecided{"owner cannot be decided"};

base::Result<bool> IsTrustedOwner(const std::string& sid) {
  if (sid == "S-1-22-1-0") return true;
  UserSIDs me = TRY(GetCurrentUserSIDs());
  return sid == me.User;
}

base::Result<bool> RunsPrivileged() { return ::geteuid() == 0; }

}  // namespace winutil
