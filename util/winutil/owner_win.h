#pragma once

// Internal, Windows only: the owner rule with the system's answers passed in,
// so that tests can give it accounts that Wine does not have.

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace winutil {

struct AdministratorsView {
  // The user of this process's token.
  std::string current_user;
  // Whether this process's token holds the Administrators group (an elevated
  // administrator, or the local system).
  bool current_is_admin = false;
  // Whether an account is a member of the local Administrators group, directly
  // or through other groups.
  std::function<base::Result<bool>(const std::string& sid)> is_member;
};

// An account as the accounts database names it.
struct Account {
  std::string domain;
  std::string name;
  // A user account, as opposed to a group, an alias or a deleted account.
  bool user = false;
};

// What the local accounts database, and through it the domain, answer.
// Failures carry the system's code.
struct AccountsDirectory {
  std::function<base::Result<Account>(const std::string& sid)> lookup;
  // The identifiers listed directly in the local Administrators group.
  std::function<base::Result<std::vector<std::string>>()> administrators_members;
  // The names of the local groups that a user ("DOMAIN\name") belongs to,
  // directly or through global groups.
  std::function<base::Result<std::vector<std::string>>(const std::string& user)> local_groups;
};

// The local system, TrustedInstaller and the built-in Administrators group.
bool isWellKnownTrustedOwner(const std::string& sid);

// IsTrustedOwner on the answers in `view`; `is_member` is asked only when
// nothing else decides.
base::Result<bool> isTrustedOwnerIn(const std::string& sid, const AdministratorsView& view);

// The answers of this process and this computer.
base::Result<AdministratorsView> systemAdministratorsView();

// Whether `sid` is a member of the local Administrators group on the answers
// of `directory`. An account that the directory cannot name, or a domain it
// cannot reach, fails with kErrOwnerUndecided.
base::Result<bool> isAdministratorsMemberIn(const std::string& sid, const AccountsDirectory& directory);

// This computer's accounts database.
AccountsDirectory systemAccountsDirectory();

// isAdministratorsMemberIn on this computer's accounts database.
base::Result<bool> isLocalAdministratorsMember(const std::string& sid);

}  // namespace winutil
