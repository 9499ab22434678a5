/*
 * Checks that without a registry both getters return zero values, whatever the name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/winutil/registry.h"

namespace winutil {
namespace {

TEST(RegistryTest, NoRegistryGivesZeroValuesAndNoLog) {
  std::vector<std::string> lines;
  // Collects what the getters log, so an empty vector at the end proves their silence.
  base::Logf logf = [&](std::string_view line) { lines.emplace_back(line); };
  for (std::string_view name : {"MSIDist", "MSI", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(GetRegString(name, logf), "");
    EXPECT_EQ(GetRegInteger(name, logf), 0u);
  }
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace winutil
