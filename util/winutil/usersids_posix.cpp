#include "util/winutil/usersids.h"

#include <unistd.h>

namespace winutil {

base::Result<UserSIDs> GetCurrentUserSIDs() {
  return UserSIDs{"S-1-22-1-" + std::to_string(geteuid()), "S-1-22-2-" + std::to_string(getegid())};
}

}  // namespace winutil
