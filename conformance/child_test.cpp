#include "conformance/child.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness/program_path.h"
#include "harness/scratch_dir.h"

namespace conformance {
namespace {

using ::testing::HasSubstr;

class ConformanceChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = harness::ScratchDir::Create("child");
    ASSERT_TRUE(dir.has_value()) << dir.error().Message();
    dir_.emplace(std::move(*dir));
  }

  ChildRun Child(std::vector<std::string> args, std::chrono::seconds limit) {
    return ChildRun{.program = harness::HostPath(TESSEL_TEST_CHILD),
                    .args = std::move(args),
                    .env = {{"TESSEL_CONFORMANCE_CHILD", "given"}},
                    .log = dir_->Join("child.log"),
                    .limit = limit};
  }

  std::optional<harness::ScratchDir> dir_;
};

TEST_F(ConformanceChildTest, OutputGoesToTheLogAndTheStatusComesBack) {
  auto end =
      RunInJob(Child({"--out", "to out ", "--err", "to err ", "--env", "TESSEL_CONFORMANCE_CHILD", "--exit", "3"},
                     std::chrono::seconds(60)));
  ASSERT_TRUE(end.has_value()) << end.error().Message();
  EXPECT_EQ(end->exit_status, 3);
  EXPECT_FALSE(end->timed_out);
  auto log = dir_->ReadFile("child.log");
  ASSERT_TRUE(log.has_value()) << log.error().Message();
  EXPECT_THAT(*log, HasSubstr("to out "));
  EXPECT_THAT(*log, HasSubstr("to err "));
  EXPECT_THAT(*log, HasSubstr("given"));
}

TEST_F(ConformanceChildTest, ProgramPastItsLimitIsEnded) {
  auto end = RunInJob(Child({"--sleep", "60000"}, std::chrono::seconds(1)));
  ASSERT_TRUE(end.has_value()) << end.error().Message();
  EXPECT_TRUE(end->timed_out);
  EXPECT_EQ(end->exit_status, std::nullopt);
  EXPECT_GE(end->seconds, 1.0);
  EXPECT_LT(end->seconds, 30.0);
}

TEST_F(ConformanceChildTest, ProgramThatCannotStart) {
  ChildRun run = Child({}, std::chrono::seconds(5));
  run.program = dir_->Join("missing.exe");
  auto end = RunInJob(run);
  // POSIX starts the process and then fails to load the program in it.
  if (end) {
    EXPECT_EQ(end->exit_status, 127);
  } else {
    EXPECT_THAT(end.error().Message(), HasSubstr("missing.exe"));
  }
}

}  // namespace
}  // namespace conformance
