#include <gtest/gtest.h>
#include <unistd.h>

#include "util/winutil/usersids.h"

namespace winutil {
namespace {

TEST(UserSIDsTest, EffectiveIDsInUnixSIDForm) {
  base::Result<UserSIDs> sids = GetCurrentUserSIDs();
  ASSERT_TRUE(sids.has_value()) << sids.error().Message();
  EXPECT_EQ(sids->User, "S-1-22-1-" + std::to_string(geteuid()));
  EXPECT_EQ(sids->PrimaryGroup, "S-1-22-2-" + std::to_string(getegid()));
}

}  // namespace
}  // namespace winutil
