#include "harness/program_path.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace harness {
namespace {

TEST(ProgramPathTest, FindsTheSimulator) {
  std::string p = ProgramPath("tessel-engine-sim");
  EXPECT_TRUE(std::filesystem::is_regular_file(p)) << p;
  EXPECT_NE(p.find("tessel-engine-sim"), std::string::npos);
}

}  // namespace
}  // namespace harness
