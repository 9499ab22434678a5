#pragma once

// Internal, Windows only: the owner rule with the system's answers passed in,
// so that tests can give it accounts that Wine does not have.

#include <functional>
#include <string>

#include "base/result.h"

namespace winutil {

struct AdministratorsView {
  // The user of this process's token.
  std::string current_user;
  // Whether this process's token holds the Administrators group (an elevated
  // administrator, or the local system).
  bool current_is_admin = false;
  // Whether an account is a direct member of the local Administrators group.
  std::function<base::Result<bool>(const std::string& sid)> is_member;
};

// The local system, TrustedInstaller and the built-in Administrators group.
bool isWellKnownTrustedOwner(const std::string& sid);

// IsTrustedOwner on the answers in `view`; `is_member` is asked only when
// nothing else decides.
base::Result<bool> isTrustedOwnerIn(const std::string& sid, const AdministratorsView& view);

// The answers of this process and this computer.
base::Result<AdministratorsView> systemAdministratorsView();

// Whether `sid` is listed as a member of the local Administrators group.
base::Result<bool> isLocalAdministratorsMember(const std::string& sid);

}  // namespace winutil
