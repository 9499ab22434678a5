#include "harness/process.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "harness/env.h"
#include "harness/program_path.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"

namespace harness {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Windows programs may write "\r\n" for "\n".
std::string Unix(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

ProcessOptions Child(std::vector<std::string> args) {
  ProcessOptions o;
  o.program = HostPath(TESSEL_TEST_CHILD);
  o.args = std::move(args);
  return o;
}

TEST(ProcessTest, CollectsBothStreamsAndTheExitStatus) {
  auto r = RunProgram(Child({"--out", "to out\n", "--err", "to err", "--out", "more", "--exit", "3"}),
                      base::Deadline::After(seconds(30)));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(Unix(r->out), "to out\nmore");
  EXPECT_EQ(r->err, "to err");
}

TEST(ProcessTest, ArgumentsArriveUnchanged) {
  std::vector<std::string> odd = {"",         "two words", R"(quote"inside)", R"(back\slash)", R"(trailing\)",
                                  R"(\\"\\)", "tab\there", "--exit"};
  std::vector<std::string> args = {"--args"};
  args.insert(args.end(), odd.begin(), odd.end());
  auto r = RunProgram(Child(args), base::Deadline::After(seconds(30)));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  std::string want;
  for (const std::string& a : odd) want += a + "\n";
  EXPECT_EQ(Unix(r->out), want);
  EXPECT_EQ(r->exit_code, 0);
}

TEST(ProcessTest, StdinDataIsWrittenAndClosed) {
  ProcessOptions o = Child({"--echo-stdin", "--out", "done"});
  o.stdin_data = "line 1\nline 2\n";
  auto r = RunProgram(o, base::Deadline::After(seconds(30)));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(Unix(r->out), "line 1\nline 2\ndone");
}

TEST(ProcessTest, LargeStdinThatTheChildNeverReadsDoesNotHang) {
  ProcessOptions o = Child({"--exit", "0"});
  o.stdin_data = std::string(1 << 20, 'x');
  auto r = RunProgram(o, base::Deadline::After(seconds(30)));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->exit_code, 0);
}

TEST(ProcessTest, StdinFromAFile) {
  auto dir = ScratchDir::Create("tessel-process");
  ASSERT_TRUE(dir.has_value()) << dir.error().Message();
  auto file = dir->WriteFile("in.txt", "line 1\nline 2\n");
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  ProcessOptions o = Child({"--echo-stdin", "--out", "done"});
  o.stdin_file = *file;
  auto r = RunProgram(o, base::Deadline::After(seconds(30)));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(Unix(r->out), "line 1\nline 2\ndone");
}

TEST(ProcessTest, ClosedStdoutTakesNothingAndLeavesStderr) {
  ProcessOptions o = Child({"--err", "before", "--out", "lost"});
  o.stdout_closed = true;
  auto r = RunProgram(o, base::Deadline::After(seconds(30)));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "before");
}

TEST(ProcessTest, OpenStdinCarriesOneCommandAtATime) {
  auto p = Process::Start(Child({"--echo-stdin", "--out", "bye"}));
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  for (std::string_view cmd : {"first", "second"}) {
    SCOPED_TRACE(cmd);
    ASSERT_TRUE(p->WriteStdin(std::string(cmd) + "\n").has_value());
    auto line = p->ReadStdoutLine(base::Deadline::After(seconds(30)));
    ASSERT_TRUE(line.has_value()) << line.error().Message();
    EXPECT_EQ(*line, cmd);
  }
  p->CloseStdin();
  EXPECT_EQ(*p->ReadStdoutLine(base::Deadline::After(seconds(30))), "bye");  // the rest without a line end
  auto end = p->ReadStdoutLine(base::Deadline::After(seconds(30)));
  EXPECT_THAT(end, harness::FailedWithMessage("end of output"));
  EXPECT_EQ(*p->Wait(base::Deadline::After(seconds(30))), 0);
  EXPECT_FALSE(p->WriteStdin("late\n").has_value());
}

TEST(ProcessTest, ReadStdoutLineGivesUpAtTheDeadline) {
  auto p = Process::Start(Child({"--sleep", "5000"}));
  ASSERT_TRUE(p.has_value());
  auto line = p->ReadStdoutLine(base::Deadline::After(milliseconds(100)));
  EXPECT_THAT(line, harness::FailedWith(base::kDeadlineExceeded));
}

TEST(ProcessTest, EnvironmentIsInheritedAndExtended) {
  SetEnv("TESSEL_PROCESS_TEST_INHERITED", "from parent");
  SetEnv("TESSEL_PROCESS_TEST_REPLACED", "old");
  ProcessOptions o = Child({"--env", "TESSEL_PROCESS_TEST_INHERITED", "--env", "TESSEL_PROCESS_TEST_REPLACED", "--env",
                            "TESSEL_PROCESS_TEST_ADDED", "--env", "TESSEL_PROCESS_TEST_MISSING"});
  o.env = {{"TESSEL_PROCESS_TEST_REPLACED", "new"}, {"TESSEL_PROCESS_TEST_ADDED", "a=b c"}};
  auto r = RunProgram(o, base::Deadline::After(seconds(30)));
  UnsetEnv("TESSEL_PROCESS_TEST_INHERITED");
  UnsetEnv("TESSEL_PROCESS_TEST_REPLACED");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(Unix(r->out), "from parent\nnew\na=b c\n<unset>\n");
}

TEST(ProcessTest, WaitTimesOutAndKillEndsTheChild) {
  auto p = Process::Start(Child({"--sleep", "60000"}));
  ASSERT_TRUE(p.has_value());
  auto early = p->Wait(base::Deadline::After(milliseconds(100)));
  EXPECT_THAT(early, harness::FailedWith(base::kDeadlineExceeded));
  p->Kill();
  auto code = p->Wait(base::Deadline::After(seconds(30)));
  ASSERT_TRUE(code.has_value()) << code.error().Message();
  EXPECT_NE(*code, 0);
  EXPECT_EQ(*p->Wait(base::Deadline::After(seconds(1))), *code);  // asked again
}

TEST(ProcessTest, RunKillsAChildThatOutlivesTheDeadline) {
  auto start = std::chrono::steady_clock::now();
  auto r = RunProgram(Child({"--out", "partial", "--sleep", "60000"}), base::Deadline::After(milliseconds(300)));
  EXPECT_THAT(r, harness::FailedWith(base::kDeadlineExceeded));
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(20));
}

TEST(ProcessTest, MissingProgram) {
  ProcessOptions o;
  o.program = HostPath(std::string(TESSEL_TEST_CHILD) + "-missing");
  auto p = Process::Start(o);
  EXPECT_THAT(p, harness::FailedWithMessage(::testing::StartsWith("start " + o.program + ": ")));
}

}  // namespace
}  // namespace harness
