#include "conformance/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness/result_matchers.h"

namespace conformance {
namespace {

using harness::FailedWithMessage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

TEST(ConformancePlanTest, ReadsThePrograms) {
  auto plan = ReadPlan(R"({"programs":[
    {"path":"atomicfile/tessel_atomicfile_test.exe","labels":["unit"],"tpm_tests":"","slow_tests":"",
     "tbs_tests":"","tbs_only":""},
    {"path":"feature/tpm/tpm2/tessel_tpm2_test.exe","labels":["unit","tpm"],"tpm_tests":".","slow_tests":"Slow",
     "tbs_tests":"TransportTest.*","tbs_only":"TBSLibraryTest.*"}]})");
  ASSERT_TRUE(plan.has_value()) << plan.error().Message();
  ASSERT_EQ(plan->programs.size(), 2u);
  const PlannedProgram& tpm2 = plan->programs[1];
  EXPECT_EQ(tpm2.path, "feature/tpm/tpm2/tessel_tpm2_test.exe");
  EXPECT_THAT(tpm2.labels, ElementsAre("unit", "tpm"));
  EXPECT_EQ(tpm2.tpm_tests, ".");
  EXPECT_EQ(tpm2.slow_tests, "Slow");
  EXPECT_EQ(tpm2.tbs_tests, "TransportTest.*");
  EXPECT_EQ(tpm2.tbs_only, "TBSLibraryTest.*");
}

TEST(ConformancePlanTest, RefusesPathsOutsideThePackage) {
  struct Case {
    std::string plan, message;
  };
  Case cases[] = {
      {R"({"programs":[{"path":""}]})", R"(program path "" is not a path inside the package)"},
      {R"({"programs":[{"path":"/bin/sh"}]})", R"(program path "/bin/sh" is not a path inside the package)"},
      {R"({"programs":[{"path":"C:/x.exe"}]})", R"(program path "C:/x.exe" is not a path inside the package)"},
      {R"({"programs":[{"path":"a/../../x.exe"}]})",
       R"(program path "a/../../x.exe" is not a path inside the package)"},
      {R"({"programs":[{"path":"a\\x.exe"}]})", R"(program path "a\x.exe" is not a path inside the package)"},
      {R"({"programs":[{"path":"a.exe"},{"path":"a.exe"}]})", "program a.exe is listed twice"},
      {R"({"programs":[{"path":"a.exe","tpm_tests":"(("}]})", R"(a.exe: tpm_tests "((" is no regular expression)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    EXPECT_THAT(ReadPlan(c.plan), FailedWithMessage("tests.json: " + c.message));
  }
  EXPECT_THAT(ReadPlan(R"({"programs":[)"), FailedWithMessage(HasSubstr("tests.json")));
  // A path whose step merely begins with dots is inside.
  EXPECT_TRUE(ReadPlan(R"({"programs":[{"path":"a/..b/x.exe"}]})").has_value());
}

const std::vector<std::string> kListed = {"AgentTest.First",   "AgentTest.EnrolApproveDisconnectReconnect",
                                          "SealTest.WithTPM",  "TBSLibraryTest.Loads",
                                          "TransportTest.Any", "ProgramPathTest.FindsTheSimulator"};

PlannedProgram Program(std::string path) {
  PlannedProgram p;
  p.path = std::move(path);
  p.tpm_tests = "^Seal";
  p.tbs_tests = "TransportTest.*";
  p.tbs_only = "TBSLibraryTest.*";
  return p;
}

TEST(ConformanceSelectTest, WholeRunLeavesOutTheSimulatorsTests) {
  auto s = Select(Program("tests/tessel_e2e_test.exe"), kListed, false);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_THAT(s->run, ElementsAre("AgentTest.First", "AgentTest.EnrolApproveDisconnectReconnect", "TransportTest.Any",
                                  "ProgramPathTest.FindsTheSimulator"));
  EXPECT_THAT(s->not_run, ElementsAre(Pair("SealTest.WithTPM", "needs the test TPM simulator"),
                                      Pair("tbs:TBSLibraryTest.Loads", "needs the test TPM simulator"),
                                      Pair("tbs:TransportTest.Any", "needs the test TPM simulator")));
  EXPECT_EQ(s->filter, "-SealTest.WithTPM:TBSLibraryTest.*");
}

TEST(ConformanceSelectTest, SmokeRunsTheFirstAndTheRelocationTests) {
  auto s = Select(Program("tests/tessel_e2e_test.exe"), kListed, true);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_THAT(s->run, ElementsAre("AgentTest.First", "AgentTest.EnrolApproveDisconnectReconnect",
                                  "ProgramPathTest.FindsTheSimulator"));
  EXPECT_THAT(s->not_run, ElementsAre(Pair("SealTest.WithTPM", "needs the test TPM simulator"),
                                      Pair("tbs:TBSLibraryTest.Loads", "needs the test TPM simulator"),
                                      Pair("TransportTest.Any", "left out by --smoke"),
                                      Pair("tbs:TransportTest.Any", "needs the test TPM simulator")));
  EXPECT_EQ(s->filter, "AgentTest.First:AgentTest.EnrolApproveDisconnectReconnect:ProgramPathTest.FindsTheSimulator");

  // The checks run whole under --smoke too.
  auto checks = Select(Program(std::string(kChecksProgram)), kListed, true);
  ASSERT_TRUE(checks.has_value());
  EXPECT_EQ(checks->run.size(), 4u);
  EXPECT_EQ(checks->filter, "-SealTest.WithTPM:TBSLibraryTest.*");
}

TEST(ConformanceSelectTest, WholeTPMProgramStartsNothing) {
  PlannedProgram p = Program("feature/tpm/tessel_tpm_test.exe");
  p.tpm_tests = ".";
  auto s = Select(p, kListed, false);
  ASSERT_TRUE(s.has_value());
  EXPECT_THAT(s->run, ElementsAre());
  EXPECT_EQ(s->filter, "");
  EXPECT_EQ(s->not_run.size(), 7u);  // the six, and the one tbs: run of TransportTest.Any

  // Nothing left out: every test.
  auto plain = Select(PlannedProgram{.path = "a.exe"}, {"A.B"}, false);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->filter, "*");
}

}  // namespace
}  // namespace conformance
