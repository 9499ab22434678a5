#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/file.h"
#include "conformance/runner.h"
#include "conformance/xml.h"
#include "harness/scratch_dir.h"
#include "json/json.h"

namespace conformance {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Stand-ins for test programs: each lists its tests as GoogleTest does, and
// on a run writes what a real one would, or hangs, or ends without results.
constexpr std::string_view kHeader = R"(#!/bin/sh
for a in "$@"; do case "$a" in --gtest_output=xml:*) out="${a#--gtest_output=xml:}" ;; --gtest_filter=*) f="${a#--gtest_filter=}" ;; esac; done
)";

constexpr std::string_view kPasses =
    R"(if [ "$1" = --gtest_list_tests ]; then printf 'A.\n  One\n  Two\nSeal.\n  Needs\n'; exit 0; fi
echo "filter=$f"
echo "package=$TESSEL_TEST_PACKAGE scratch=$TESSEL_CONFORMANCE_SCRATCH data=$ProgramData temp=$TEMP"
touch "$TEMP/left-behind"
cat > "$out" <<XML
<testsuites><testsuite name="A">
<testcase name="One" classname="A" status="run" result="completed"/>
<testcase name="Two" classname="A" status="run" result="skipped"><skipped message="a.cpp:9&#x0A;not shown here: Wine &amp; co"/></testcase>
</testsuite></testsuites>
XML
)";

constexpr std::string_view kHangs = R"(if [ "$1" = --gtest_list_tests ]; then printf 'H.\n  Slow\n'; exit 0; fi
sleep 60 &
echo $! > "$TESSEL_CONFORMANCE_SCRATCH/../grandchild.pid"
sleep 60
)";

constexpr std::string_view kCrashes = R"(if [ "$1" = --gtest_list_tests ]; then printf 'C.\n  Boom\n'; exit 0; fi
exit 3
)";

constexpr std::string_view kCannotList = "exit 7\n";

class ConformanceRunPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = harness::ScratchDir::Create("runner");
    ASSERT_TRUE(dir.has_value()) << dir.error().Message();
    dir_.emplace(std::move(*dir));
    for (const char* sub : {"package", "package/p", "scratch", "scratch/Temp", "report", "report/conformance-logs"}) {
      ASSERT_EQ(mkdir(dir_->Join(sub).c_str(), 0755), 0) << sub;
    }
  }

  void Program(const std::string& path, std::string_view body) {
    auto written = dir_->WriteFile("package/" + path, std::string(kHeader) + std::string(body));
    ASSERT_TRUE(written.has_value()) << written.error().Message();
    ASSERT_EQ(chmod(written->c_str(), 0755), 0);
  }

  Report Run(const Plan& plan, bool smoke) {
    RunPlace place{dir_->Join("package"), dir_->Join("scratch"), dir_->Join("report"), std::chrono::seconds(2)};
    return RunPlan(plan, place, smoke, progress_);
  }

  std::string Read(const std::string& name) {
    auto text = dir_->ReadFile(name);
    return text ? *text : "(unreadable: " + text.error().Message() + ")";
  }

  std::optional<harness::ScratchDir> dir_;
  std::ostringstream progress_;
};

std::vector<std::string> Described(const Report& r) {
  std::vector<std::string> out;
  for (const TestEntry& e : r.tests) {
    static const char* names[] = {"passed", "failed", "not shown"};
    out.push_back(e.name + " " + names[static_cast<int>(e.outcome)] + (e.reason.empty() ? "" : ": " + e.reason));
  }
  return out;
}

TEST_F(ConformanceRunPlanTest, RunsEachProgramInTheRunnersEnvironment) {
  Program("p/passes", kPasses);
  Plan plan{{{.path = "p/passes", .labels = {"unit"}, .tpm_tests = "^Seal\\."}}};
  Report r = Run(plan, false);
  EXPECT_THAT(Described(r), ElementsAre("A.One passed", "A.Two not shown: Wine & co",
                                        "Seal.Needs not shown: needs the test TPM simulator"));
  ASSERT_EQ(r.programs.size(), 1u);
  EXPECT_EQ(r.programs[0].exit_status, 0);
  EXPECT_FALSE(r.programs[0].timed_out);
  EXPECT_EQ(r.programs[0].log, "conformance-logs/p_passes.log");
  std::string log = Read("report/conformance-logs/p_passes.log");
  EXPECT_THAT(log, HasSubstr("filter=-Seal.Needs\n"));
  EXPECT_THAT(log, HasSubstr("package=" + dir_->Join("package") + " scratch=" + dir_->Join("scratch") + " data=" +
                             dir_->Join("scratch") + "/ProgramData temp=" + dir_->Join("scratch") + "/Temp"));
  EXPECT_EQ(progress_.str(), "[1/1] p/passes: 1 passed, 0 failed, 2 not shown here (0." +
                                 std::to_string(static_cast<int>(r.programs[0].seconds * 10) % 10) + " s)\n");
}

// A killed process whose parent went first stays a zombie until whoever
// inherited it reaps it: that one runs no more.
bool Alive(pid_t pid) {
  auto stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string text(stat->begin(), stat->end());
  size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

TEST_F(ConformanceRunPlanTest, ProgramsThatFailOutsideTheirTests) {
  Program("p/hangs", kHangs);
  Program("p/crashes", kCrashes);
  Program("p/cannot-list", kCannotList);
  Plan plan{{{.path = "p/hangs"}, {.path = "p/crashes"}, {.path = "p/cannot-list"}, {.path = "p/missing"}}};
  Report r = Run(plan, false);
  auto described = Described(r);
  ASSERT_EQ(described.size(), 4u);
  EXPECT_EQ(described[0], "p/hangs failed: still running after its limit of 2 s, so it was ended with what it started");
  EXPECT_THAT(described[1], HasSubstr("p/crashes failed: left no readable result file (exit status 3): "));
  EXPECT_EQ(described[2], "p/cannot-list failed: listing its tests failed: exit status 7");
  EXPECT_THAT(described[3], HasSubstr("p/missing failed: listing its tests failed: "));
  EXPECT_TRUE(r.programs[0].timed_out);
  EXPECT_EQ(r.programs[0].exit_status, std::nullopt);
  // What the program started ended with it.
  std::string pid = Read("grandchild.pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_FALSE(Alive(std::stoi(pid))) << "the grandchild " << pid << " still runs";
}

TEST_F(ConformanceRunPlanTest, SmokeRunsTheFirstTestOnly) {
  Program("p/passes", kPasses);
  Report r = Run(Plan{{{.path = "p/passes"}}}, true);
  EXPECT_THAT(Read("report/conformance-logs/p_passes.log"), HasSubstr("filter=A.One\n"));
  EXPECT_THAT(Described(r), ElementsAre("A.One passed", "A.Two not shown: left out by --smoke",
                                        "Seal.Needs not shown: left out by --smoke"));
}

TEST(ConformanceRunnerTest, OnThisSystemItSaysItIsForWindows) {
  std::ostringstream out, err;
  EXPECT_EQ(RunConformance(RunnerOptions{}, "/nonexistent", out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "tessel-conformance: the conformance runner is for Windows\n");
  RunnerOptions help{.help = true};
  EXPECT_EQ(RunConformance(help, "/nonexistent", out, err), 0);
  EXPECT_EQ(out.str(), kUsage);
}

TEST(ConformanceRunnerFlagsTest, Parse) {
  auto o = ParseFlags({"--smoke", "--report-dir", "out"});
  ASSERT_TRUE(o.has_value());
  EXPECT_TRUE(o->smoke);
  EXPECT_FALSE(o->cleanup);
  EXPECT_EQ(o->report_dir, "out");
  auto c = ParseFlags({"--cleanup", "--report-dir=x"});
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->cleanup);
  EXPECT_EQ(c->report_dir, "x");
  EXPECT_EQ(ParseFlags({})->report_dir, ".");
  EXPECT_FALSE(ParseFlags({"--bogus"}).has_value());
  EXPECT_FALSE(ParseFlags({"--report-dir"}).has_value());
  EXPECT_FALSE(ParseFlags({"--report-dir="}).has_value());
}

}  // namespace
}  // namespace conformance
