#include "safesocket/process_list.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace safesocket {
namespace {

TEST(RunningProcessNamesTest, IncludesThisProgram) {
  auto names = RunningProcessNames();
  ASSERT_TRUE(names.has_value()) << names.error().Message();
  // "tessel_safesocket_test.exe" on Windows; POSIX command names keep 15
  // characters.
  EXPECT_TRUE(
      std::any_of(names->begin(), names->end(), [](const std::string& n) { return n.starts_with("tessel_safesock"); }));
  EXPECT_GT(names->size(), 1u);
}

}  // namespace
}  // namespace safesocket
