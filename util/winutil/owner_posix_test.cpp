/*
 * Checks the POSIX owner rule with identifiers built from the effective user id of the test
 * process.
 */
#include "util/winutil/owner.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace winutil {
namespace {

TEST(IsTrustedOwnerPosixTest, RootAndTheEffectiveUser) {
  const std::string me = "S-1-22-1-" + std::to_string(::geteuid());
  struct Case {
    std::string owner;
    bool want;
  };
  // When the tests run as root, the first two cases are the same identifier; the third is a
  // different user either way.
  const Case cases[] = {
      {"S-1-22-1-0", true},  {me, true},  {"S-1-22-1-" + std::to_string(::geteuid() + 1234), false},
      {"S-1-22-2-0", false},  // a group is no owner here
      {"S-1-5-18", false},   {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    auto got = IsTrustedOwner(c.owner);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace winutil
