#include <gtest/gtest.h>

#include <string>

#include "base/result.h"

// Death tests fork, which the Windows tests under Wine cannot rely on.
namespace base {
namespace {

TEST(ResultDeathTest, ValueOfAFailureAborts) {
  const Result<std::string> failed = Error("open f: refused");
  EXPECT_DEATH((void)failed.value(), "^fatal: value\\(\\) of a failed result: open f: refused\n$");
  EXPECT_DEATH((void)*Result<int>(Error("gone")), "^fatal: value\\(\\) of a failed result: gone\n$");
  EXPECT_DEATH(Result<void>(Error("gone")).value(), "^fatal: value\\(\\) of a failed result: gone\n$");
}

TEST(ResultDeathTest, ErrorOfASuccessAborts) {
  const Result<int> seven = 7;
  EXPECT_DEATH((void)seven.error(), "^fatal: error\\(\\) of a successful result\n$");
  EXPECT_DEATH((void)Result<void>().error(), "^fatal: error\\(\\) of a successful result\n$");
}

}  // namespace
}  // namespace base
