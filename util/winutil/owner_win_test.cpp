#include "util/winutil/owner.h"

#include <windows.h>

#include <lm.h>

#include <gtest/gtest.h>

#include <map>

#include "base/syserror.h"
#include "harness/result_matchers.h"
#include "util/winutil/owner_win.h"
#include "util/winutil/usersids.h"

namespace winutil {
namespace {

constexpr const char* kMe = "S-1-5-21-7-7-7-1000";
constexpr const char* kOtherAdmin = "S-1-5-21-7-7-7-500";
constexpr const char* kStandardUser = "S-1-5-21-7-7-7-1001";

// The owner rule on accounts that Wine does not have: who is in the local
// Administrators group is given, and whether the group was asked is counted.
TEST(IsTrustedOwnerWinTest, DecidesOnTheGivenAnswers) {
  struct Case {
    const char* name;
    std::string owner;
    bool current_is_admin;
    bool want;
    bool asks_group;
  };
  const Case cases[] = {
      {"local system", "S-1-5-18", false, true, false},
      {"Administrators group", "S-1-5-32-544", false, true, false},
      {"TrustedInstaller", "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", false, true, false},
      {"this elevated administrator", kMe, true, true, false},
      {"this user, not elevated and not in the group", kMe, false, false, true},
      {"another administrator", kOtherAdmin, true, true, true},
      {"a standard user", kStandardUser, true, false, true},
      {"the Users group", "S-1-5-32-545", true, false, true},
      {"everyone", "S-1-1-0", true, false, true},
      {"anonymous", "S-1-5-7", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    AdministratorsView view{kMe, c.current_is_admin, [&](const std::string& sid) -> base::Result<bool> {
                              ++asked;
                              return sid == kOtherAdmin;
                            }};
    auto got = isTrustedOwnerIn(c.owner, view);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(asked, c.asks_group ? 1 : 0);
  }
}

// A group that cannot be listed decides nothing: the failure comes back.
TEST(IsTrustedOwnerWinTest, FailedGroupLookUpIsAnError) {
  AdministratorsView view{kMe, true, [](const std::string&) -> base::Result<bool> {
                            return base::Error::FromWindowsError(ERROR_ACCESS_DENIED, "NetLocalGroupGetMembers");
                          }};
  auto got = isTrustedOwnerIn(kStandardUser, view);
  EXPECT_THAT(got, harness::FailedWithCode(base::WindowsCode(ERROR_ACCESS_DENIED)));
}

// Membership as a domain-joined computer answers it: the domain's
// administrators are in the local group through a global group, and an
// account or a domain that cannot be reached decides nothing.
TEST(AdministratorsMemberWinTest, DecidesThroughGroups) {
  enum Want { kMember, kNotMember, kUndecided, kFailed };
  struct Known {
    Account account;
    std::function<base::Result<std::vector<std::string>>()> groups;
  };
  auto groups = [](std::vector<std::string> names) {
    return [names]() -> base::Result<std::vector<std::string>> { return names; };
  };
  auto fails = [](DWORD code) {
    return [code]() -> base::Result<std::vector<std::string>> { return base::Error::FromWindowsError(code, "groups"); };
  };
  const std::map<std::string, Known> known = {
      {"S-1-5-32-544", {{"BUILTIN", "Administrators", false}, nullptr}},
      {kOtherAdmin, {{"PC", "admin", true}, groups({"Administrators"})}},
      {"S-1-5-21-9-9-9-1105", {{"CORP", "alice", true}, groups({"Users", "Administrators"})}},
      {"S-1-5-21-9-9-9-1109", {{"CORP", "erin", true}, groups({"ADMINISTRATORS"})}},
      {"S-1-5-21-9-9-9-1106", {{"CORP", "bob", true}, groups({"Users", "Remote Desktop Users"})}},
      {"S-1-5-21-9-9-9-513", {{"CORP", "Domain Users", false}, groups({"Administrators"})}},
      {"S-1-5-21-9-9-9-1107", {{"CORP", "carol", true}, fails(NERR_DCNotFound)}},
      {"S-1-5-21-9-9-9-1110", {{"CORP", "frank", true}, fails(RPC_S_SERVER_UNAVAILABLE)}},
      {"S-1-5-21-9-9-9-1111", {{"CORP", "grace", true}, fails(ERROR_TRUSTED_RELATIONSHIP_FAILURE)}},
      {"S-1-5-21-9-9-9-1108", {{"CORP", "dave", true}, fails(ERROR_NOT_ENOUGH_MEMORY)}},
  };
  std::vector<std::string> asked_groups;
  AccountsDirectory directory{
      .lookup = [&](const std::string& sid) -> base::Result<Account> {
        if (sid == "S-1-5-21-9-9-9-1112")
          return base::Error::FromWindowsError(ERROR_NO_SUCH_DOMAIN, "LookupAccountSidW");
        if (sid == "S-1-5-21-9-9-9-1113")
          return base::Error::FromWindowsError(ERROR_ACCESS_DENIED, "LookupAccountSidW");
        auto it = known.find(sid);
        if (it == known.end()) return base::Error::FromWindowsError(ERROR_NONE_MAPPED, "LookupAccountSidW");
        return it->second.account;
      },
      .administrators_members = []() -> base::Result<std::vector<std::string>> {
        return std::vector<std::string>{kOtherAdmin, "S-1-5-21-9-9-9-512"};
      },
      .local_groups = [&](const std::string& user) -> base::Result<std::vector<std::string>> {
        asked_groups.push_back(user);
        for (const auto& [sid, k] : known) {
          if (k.account.domain + "\\" + k.account.name == user && k.groups) return k.groups();
        }
        return base::Error::FromWindowsError(NERR_UserNotFound, "groups");
      },
  };
  struct Case {
    const char* name;
    std::string sid;
    Want want;
    std::string asks;
  };
  const Case cases[] = {
      {"a direct member", kOtherAdmin, kMember, ""},
      {"the domain's administrators group, a direct member", "S-1-5-21-9-9-9-512", kMember, ""},
      {"a member of the domain's administrators", "S-1-5-21-9-9-9-1105", kMember, "CORP\\alice"},
      {"a member whose group name comes in other letters", "S-1-5-21-9-9-9-1109", kMember, "CORP\\erin"},
      {"a domain user in no administrators group", "S-1-5-21-9-9-9-1106", kNotMember, "CORP\\bob"},
      {"a domain group that is no member", "S-1-5-21-9-9-9-513", kNotMember, ""},
      {"a role the local database does not know", "S-1-12-1-1-2-3-4", kUndecided, ""},
      {"a domain that cannot be named", "S-1-5-21-9-9-9-1112", kUndecided, ""},
      {"no domain controller found", "S-1-5-21-9-9-9-1107", kUndecided, "CORP\\carol"},
      {"the domain controller unreachable", "S-1-5-21-9-9-9-1110", kUndecided, "CORP\\frank"},
      {"the trust with the domain broken", "S-1-5-21-9-9-9-1111", kUndecided, "CORP\\grace"},
      {"a look-up refused", "S-1-5-21-9-9-9-1113", kFailed, ""},
      {"a group list that fails otherwise", "S-1-5-21-9-9-9-1108", kFailed, "CORP\\dave"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked_groups.clear();
    auto got = isAdministratorsMemberIn(c.sid, directory);
    switch (c.want) {
      case kMember:
      case kNotMember:
        ASSERT_TRUE(got.has_value()) << got.error().Message();
        EXPECT_EQ(*got, c.want == kMember);
        break;
      case kUndecided: EXPECT_THAT(got, harness::FailedWith(kErrOwnerUndecided)); break;
      case kFailed:
        ASSERT_FALSE(got.has_value());
        EXPECT_FALSE(got.error().Is(kErrOwnerUndecided)) << got.error().Message();
        break;
    }
    EXPECT_EQ(asked_groups, c.asks.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.asks});
  }
}

// This process's own answers. Wine's token holds the Administrators group, so
// the user it runs as (the owner Wine reports for the directories it makes)
// is trusted as an elevated administrator; Wine lists no members of the group,
// so the well-known groups are not, and an account it does not know cannot be
// decided.
TEST(IsTrustedOwnerWinTest, ThisProcessAndComputer) {
  auto view = systemAdministratorsView();
  ASSERT_TRUE(view.has_value()) << view.error().Message();
  auto me = GetCurrentUserSIDs();
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(view->current_user, me->User);
  auto trusted = IsTrustedOwner(me->User);
  ASSERT_TRUE(trusted.has_value()) << trusted.error().Message();
  EXPECT_EQ(*trusted, view->current_is_admin || isLocalAdministratorsMember(me->User).value_or(false));
  EXPECT_THAT(isLocalAdministratorsMember(kStandardUser), harness::FailedWith(kErrOwnerUndecided));
  EXPECT_THAT(IsTrustedOwner(kStandardUser), harness::FailedWith(kErrOwnerUndecided));
  for (const char* stranger : {"S-1-5-7", "S-1-1-0", "S-1-5-32-545"}) {
    SCOPED_TRACE(stranger);
    auto member = isLocalAdministratorsMember(stranger);
    ASSERT_TRUE(member.has_value()) << member.error().Message();
    EXPECT_FALSE(*member);
    auto got = IsTrustedOwner(stranger);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_FALSE(*got);
  }
  EXPECT_EQ(IsTrustedOwner("S-1-5-18").value_or(false), true);
}

}  // namespace
}  // namespace winutil
