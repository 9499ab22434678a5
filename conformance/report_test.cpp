#include "conformance/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "conformance/fixtures_test.h"
#include "conformance/names.h"
#include "conformance/xml.h"
#include "json/reader.h"

namespace conformance {
namespace {

using ::testing::ElementsAre;

std::string Describe(const TestEntry& e) {
  static const char* names[] = {"passed", "failed", "not shown"};
  return e.name + " " + names[static_cast<int>(e.outcome)] + (e.reason.empty() ? "" : ": " + e.reason);
}

std::vector<std::string> Described(const std::vector<TestEntry>& entries) {
  std::vector<std::string> out;
  for (const TestEntry& e : entries) out.push_back(Describe(e));
  return out;
}

const PlannedProgram kProgram{.path = "ipn/store/tessel_store_test.exe", .labels = {"unit"}};

Selection Selected(std::vector<std::string> run, std::vector<std::pair<std::string, std::string>> not_run = {}) {
  return Selection{.run = std::move(run), .not_run = std::move(not_run), .filter = "x"};
}

TEST(ConformanceProgramEntriesTest, EachTestByItsResult) {
  auto xml = ReadGTestXML(fixtures::gtest_skipped);
  ASSERT_TRUE(xml.has_value());
  ProgramRun run{.path = kProgram.path, .exit_status = 0};
  auto entries =
      ProgramEntries(kProgram,
                     Selected({"NewTest.NullFileIsAnEmptyStore", "NewTest.DefaultStateFileTakesOverTheLegacyFile"},
                              {{"tbs:NewTest.NullFileIsAnEmptyStore", "needs the test TPM simulator"}}),
                     xml, run, 600);
  EXPECT_THAT(Described(entries),
              ElementsAre("NewTest.NullFileIsAnEmptyStore passed",
                          "NewTest.DefaultStateFileTakesOverTheLegacyFile not shown: there is no per-user legacy state "
                          "file on this platform",
                          "tbs:NewTest.NullFileIsAnEmptyStore not shown: needs the test TPM simulator"));
  EXPECT_THAT(entries[0].labels, ElementsAre("unit"));
  EXPECT_EQ(entries[0].program, kProgram.path);
}

TEST(ConformanceProgramEntriesTest, NotShownPrefixOfASkipIsDropped) {
  std::vector<GTestResult> results = {
      {"W.Check", GTestResult::Status::kSkipped, "not shown here: Wine keeps no access lists"},
      {"W.Bare", GTestResult::Status::kSkipped, ""},
      {"W.Traced", GTestResult::Status::kSkipped, "not shown here: no TPM\nGoogle Test trace:\nc.cpp:3: case 1\n"},
      {"W.Off", GTestResult::Status::kNotRun, ""}};
  auto entries = ProgramEntries(kProgram, Selected({"W.Check", "W.Bare", "W.Traced", "W.Off"}), results,
                                ProgramRun{.exit_status = 0}, 600);
  EXPECT_THAT(Described(entries),
              ElementsAre("W.Check not shown: Wine keeps no access lists", "W.Bare not shown: skipped without a reason",
                          "W.Traced not shown: no TPM", "W.Off not shown: disabled in the program"));
}

TEST(ConformanceProgramEntriesTest, ProgramThatFailsOutsideItsTestsAddsAnEntry) {
  std::vector<GTestResult> passed = {{"A.One", GTestResult::Status::kPassed, ""}};
  std::vector<GTestResult> failed = {{"A.One", GTestResult::Status::kFailed, "boom"}};
  base::Result<std::vector<GTestResult>> missing = base::Error("open result.xml: not found");
  struct Case {
    std::string name;
    base::Result<std::vector<GTestResult>> xml;
    ProgramRun run;
    std::vector<std::string> entries;
  };
  const std::string p = kProgram.path;
  Case cases[] = {
      {"clean", passed, {.exit_status = 0}, {"A.One passed"}},
      {"failed test explains the status", failed, {.exit_status = 1}, {"A.One failed: boom"}},
      {"non-zero without a failed test",
       passed,
       {.exit_status = -1073741819},
       {"A.One passed", p + " failed: exited with status -1073741819 (0xC0000005) without a failed test"}},
      {"timed out",
       missing,
       {.timed_out = true},
       {p + " failed: still running after its limit of 600 s, so it was ended with what it started"}},
      {"crashed before writing its results",
       missing,
       {.exit_status = 3},
       {p + " failed: left no readable result file (exit status 3): open result.xml: not found"}},
      {"a test missing from the results",
       std::vector<GTestResult>{},
       {.exit_status = 0},
       {"A.One failed: no result: the program ended before it reported this test"}},
      {"not started",
       missing,
       {.failure = "listing its tests failed: exit status 1"},
       {p + " failed: listing its tests failed: exit status 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Described(ProgramEntries(kProgram, Selected({"A.One"}), c.xml, c.run, 600)),
                ::testing::ElementsAreArray(c.entries));
  }
  // A program with nothing to run here adds no entry of its own.
  EXPECT_THAT(Described(ProgramEntries(kProgram, Selected({}, {{"S.T", "needs the test TPM simulator"}}), missing,
                                       ProgramRun{}, 600)),
              ElementsAre("S.T not shown: needs the test TPM simulator"));
}

Report Sample() {
  Report r;
  r.machine = {{"windows_version", "10.0.19045.3803"}, {"tpm", "unknown: Tbsi_GetDeviceInfo: 0x8028400F"}};
  r.programs = {{.path = "a/a_test.exe", .exit_status = 1, .seconds = 1.5, .log = "logs/a.log"},
                {.path = "b/b_test.exe", .timed_out = true, .seconds = 600, .log = "logs/b.log"}};
  r.tests = {{"A.Pass", "a/a_test.exe", {"unit"}, Outcome::kPassed, ""},
             {"A.Fail", "a/a_test.exe", {"unit"}, Outcome::kFailed, "x.cpp:1 <\"&\">\nsecond line"},
             {"A.Skip", "a/a_test.exe", {"unit"}, Outcome::kNotShown, "Wine keeps no access lists"},
             {"b/b_test.exe", "b/b_test.exe", {"e2e", "slow"}, Outcome::kFailed, "still running"}};
  return r;
}

TEST(ConformanceReportTest, CountsAndFinalLine) {
  Counts c = Count(Sample().tests);
  EXPECT_EQ(c.passed, 1);
  EXPECT_EQ(c.failed, 2);
  EXPECT_EQ(c.not_shown, 1);
  EXPECT_EQ(FinalLine(c), "conformance: 1 passed, 2 failed, 1 not shown here");
}

TEST(ConformanceReportTest, JUnitHasASuitePerProgramWithEscapedMessages) {
  std::string xml = JUnitXML(Sample());
  auto doc = ParseXML(xml);
  ASSERT_TRUE(doc.has_value()) << doc.error().Message() << "\n" << xml;
  EXPECT_EQ(doc->name, "testsuites");
  EXPECT_EQ(doc->Attribute("tests"), "4");
  EXPECT_EQ(doc->Attribute("failures"), "2");
  EXPECT_EQ(doc->Attribute("skipped"), "1");
  EXPECT_EQ(doc->Attribute("time"), "601.500");
  auto suites = doc->Children("testsuite");
  ASSERT_EQ(suites.size(), 2u);
  EXPECT_EQ(suites[0]->Attribute("name"), "a/a_test.exe");
  EXPECT_EQ(suites[0]->Attribute("tests"), "3");
  EXPECT_EQ(suites[0]->Attribute("failures"), "1");
  EXPECT_EQ(suites[0]->Attribute("skipped"), "1");
  EXPECT_EQ(suites[0]->Attribute("time"), "1.500");
  auto cases = suites[0]->Children("testcase");
  ASSERT_EQ(cases.size(), 3u);
  EXPECT_TRUE(cases[0]->children.empty());
  ASSERT_EQ(cases[1]->Children("failure").size(), 1u);
  EXPECT_EQ(cases[1]->Children("failure")[0]->Attribute("message"), "x.cpp:1 <\"&\">\nsecond line");
  ASSERT_EQ(cases[2]->Children("skipped").size(), 1u);
  EXPECT_EQ(cases[2]->Children("skipped")[0]->Attribute("message"), "not shown here: Wine keeps no access lists");
  EXPECT_EQ(suites[1]->Children("testcase")[0]->Attribute("name"), "b/b_test.exe");
}

TEST(ConformanceReportTest, SummaryHoldsFactsProgramsAndTests) {
  auto summary = SummaryJSON(Sample());
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(*summary, R"({
  "machine": {
    "windows_version": "10.0.19045.3803",
    "tpm": "unknown: Tbsi_GetDeviceInfo: 0x8028400F"
  },
  "counts": {
    "passed": 1,
    "failed": 2,
    "not_shown": 1
  },
  "programs": [
    {
      "path": "a/a_test.exe",
      "exit_status": 1,
      "timed_out": false,
      "seconds": 1.5,
      "log": "logs/a.log"
    },
    {
      "path": "b/b_test.exe",
      "exit_status": null,
      "timed_out": true,
      "seconds": 600,
      "log": "logs/b.log"
    }
  ],
  "tests": [
    {
      "name": "A.Pass",
      "program": "a/a_test.exe",
      "labels": [
        "unit"
      ],
      "outcome": "passed",
      "reason": ""
    },
    {
      "name": "A.Fail",
      "program": "a/a_test.exe",
      "labels": [
        "unit"
      ],
      "outcome": "failed",
      "reason": "x.cpp:1 \u003c\"\u0026\"\u003e\nsecond line"
    },
    {
      "name": "A.Skip",
      "program": "a/a_test.exe",
      "labels": [
        "unit"
      ],
      "outcome": "not shown here",
      "reason": "Wine keeps no access lists"
    },
    {
      "name": "b/b_test.exe",
      "program": "b/b_test.exe",
      "labels": [
        "e2e",
        "slow"
      ],
      "outcome": "failed",
      "reason": "still running"
    }
  ]
}
)");
}

TEST(ConformanceNamesTest, NewNameIsThePrefixAndEightHexDigits) {
  std::string a = NewName(), b = NewName();
  // GoogleTest's own expressions are too simple on Windows for this.
  EXPECT_TRUE(std::regex_match(a, std::regex("TesselConf[0-9a-f]{8}"))) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace conformance
