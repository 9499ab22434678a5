#pragma once

#include <string>

#include "base/result.h"

namespace winutil {

// The security identifiers of the user that runs this process, in string form
// ("S-1-5-21-...").
struct UserSIDs {
  std::string User;
  std::string PrimaryGroup;

  friend bool operator==(const UserSIDs&, const UserSIDs&) = default;
};

// The process token's user and primary group; on failure, the failing system
// call's error. On POSIX: "S-1-22-1-<euid>" and "S-1-22-2-<egid>".
base::Result<UserSIDs> GetCurrentUserSIDs();

}  // namespace winutil
