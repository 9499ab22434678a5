// The service host in its "run" mode, started as this user: the half of a run
// as another identity that does not need one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conformance/host_protocol.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"

namespace conformance {
namespace {

using ::testing::HasSubstr;

base::Result<harness::RunResult> RunThroughHost(const harness::ScratchDir& dir, HostRequest request,
                                                const std::optional<std::string>& input) {
  request.exchange_dir = dir.path();
  request.program = harness::HostPath(TESSEL_TEST_CHILD);
  if (input) {
    TRY(dir.WriteFile(kHostStdin, *input));
    request.has_stdin = true;
  }
  harness::ProcessOptions o;
  o.program = harness::HostPath(TESSEL_CONFORMANCE_SERVICE);
  o.args = HostArguments(request);
  auto host = TRY(harness::RunProgram(std::move(o), base::Deadline::After(std::chrono::seconds(60))));
  if (host.exit_code != 0)
    return base::Error("the host exited with " + std::to_string(host.exit_code) + ": " + host.err);
  auto result = TRY(ReadHostResult(dir.path()));
  if (!result) return base::Error("the host left no status");
  return std::move(*result);
}

// Arguments with spaces, quotes and backslashes arrive as they were sent,
// the environment entries are added, standard input comes from the file,
// and the output and exit status come back.
TEST(HostTest, RunsTheProgramAndKeepsWhatItPrinted) {
  auto dir = harness::ScratchDir::Create();
  ASSERT_TRUE(dir.has_value()) << dir.error().Message();
  HostRequest r;
  r.limit = std::chrono::seconds(30);
  r.env = {{"TESSEL_HOST_CHECK", "a b=c"}};
  r.args = {"--out",          "x y",           "--err", "e",  "--echo-stdin", "--env", "TESSEL_HOST_CHECK", "--args",
            "quoted \"arg\"", "back\\slash\\", "",      "--", "end"};
  auto run = RunThroughHost(*dir, r, "one\ntwo\n");
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->exit_code, 0);
  std::string out = run->out;
  std::erase(out, '\r');
  EXPECT_EQ(out, "x yone\ntwo\na b=c\nquoted \"arg\"\nback\\slash\\\n\n--\nend\n");
  EXPECT_EQ(run->err, "e");
}

TEST(HostTest, ExitStatusAndTimeLimit) {
  auto dir = harness::ScratchDir::Create();
  ASSERT_TRUE(dir.has_value()) << dir.error().Message();
  HostRequest r;
  r.limit = std::chrono::seconds(30);
  r.args = {"--out", "before", "--exit", "7"};
  auto run = RunThroughHost(*dir, r, std::nullopt);
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->exit_code, 7);
  EXPECT_EQ(run->out, "before");

  auto slow_dir = harness::ScratchDir::Create();
  ASSERT_TRUE(slow_dir.has_value()) << slow_dir.error().Message();
  r.limit = std::chrono::milliseconds(300);
  r.args = {"--sleep", "60000"};
  EXPECT_THAT(RunThroughHost(*slow_dir, r, std::nullopt), harness::FailedWithMessage(HasSubstr("time limit")));
}

}  // namespace
}  // namespace conformance
