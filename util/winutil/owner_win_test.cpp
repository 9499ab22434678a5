#include "util/winutil/owner.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "base/syserror.h"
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
                            return base::WindowsError(ERROR_ACCESS_DENIED, "NetLocalGroupGetMembers");
                          }};
  auto got = isTrustedOwnerIn(kStandardUser, view);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::IsSystemError(got.error(), base::WindowsCode(ERROR_ACCESS_DENIED))) << got.error().Message();
}

// This process's own answers. Wine's token holds the Administrators group, so
// the user it runs as (the owner Wine reports for the directories it makes)
// is trusted as an elevated administrator; Wine lists no members of the group,
// so other accounts are not.
TEST(IsTrustedOwnerWinTest, ThisProcessAndComputer) {
  auto view = systemAdministratorsView();
  ASSERT_TRUE(view.has_value()) << view.error().Message();
  auto me = GetCurrentUserSIDs();
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(view->current_user, me->User);
  auto trusted = IsTrustedOwner(me->User);
  ASSERT_TRUE(trusted.has_value()) << trusted.error().Message();
  EXPECT_EQ(*trusted, view->current_is_admin || isLocalAdministratorsMember(me->User).value_or(false));
  for (const char* stranger : {kStandardUser, "S-1-5-7", "S-1-1-0"}) {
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
