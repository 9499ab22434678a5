#include "util/winutil/owner.h"

#include "util/winutil/usersids.h"

namespace winutil {

base::Result<bool> IsTrustedOwner(const std::string& sid) {
  if (sid == "S-1-22-1-0") return true;
  UserSIDs me = TRY(GetCurrentUserSIDs());
  return sid == me.User;
}

}  // namespace winutil
