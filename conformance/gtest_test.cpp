#include "conformance/gtest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conformance/fixtures_test.h"
#include "harness/result_matchers.h"

namespace conformance {
namespace {

using harness::FailedWithMessage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Status = GTestResult::Status;

TEST(ConformanceGTestListTest, NamesInListedOrder) {
  // As a program prints it, with GoogleTest's notes and main()'s own first line.
  std::string listing =
      "Running main() from ./googletest/src/gtest_main.cc\r\n"
      "FirstTest.\r\n  One\r\n  Two\r\n"
      "Values/ParamTest.\n  Works/0  # GetParam() = 1\n  Works/1  # GetParam() = 2\n"
      "Typed/0.  # TypeParam = int\n  Holds\n";
  EXPECT_THAT(ParseTestList(listing), ElementsAre("FirstTest.One", "FirstTest.Two", "Values/ParamTest.Works/0",
                                                  "Values/ParamTest.Works/1", "Typed/0.Holds"));
  EXPECT_THAT(ParseTestList(""), ElementsAre());
}

TEST(ConformanceGTestFilterTest, MatchesAsGoogleTestDoes) {
  struct Case {
    std::string filter, name;
    bool matches;
  };
  Case cases[] = {
      {"", "A.B", true},
      {"*", "A.B", true},
      {"A.B", "A.B", true},
      {"A.B", "A.BC", false},
      {"A.*", "A.B", true},
      {"X.*:A.*", "A.B", true},
      {"A.?", "A.B", true},
      {"A.?", "A.BC", false},
      {"*Slow*", "A.SlowOne", true},
      {"-A.B", "A.B", false},
      {"-A.B", "A.C", true},
      {"A.*-A.B", "A.B", false},
      {"A.*-A.B:A.C", "A.C", false},
      {"A.*-A.B:A.C", "A.D", true},
      {"TBSLibraryTest.*", "TBSLibraryTest.Loads", true},
      {"TBSLibraryTest.*", "TransportTest.Loads", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter + " on " + c.name);
    EXPECT_EQ(MatchesFilter(c.filter, c.name), c.matches);
  }
}

TEST(ConformanceGTestXMLTest, ReadsPassesAndSkipsOfARealRun) {
  auto results = ReadGTestXML(fixtures::gtest_skipped);
  ASSERT_TRUE(results.has_value()) << results.error().Message();
  ASSERT_EQ(results->size(), 8u);
  EXPECT_EQ((*results)[0].name, "NewTest.MemPrefixGivesAnEmptyMemoryStoreAndTouchesNoFile");
  EXPECT_EQ((*results)[0].status, Status::kPassed);
  EXPECT_EQ((*results)[0].message, "");
  const GTestResult& skipped = results->back();
  EXPECT_EQ(skipped.name, "NewTest.DefaultStateFileTakesOverTheLegacyFile");
  EXPECT_EQ(skipped.status, Status::kSkipped);
  EXPECT_EQ(skipped.message, "there is no per-user legacy state file on this platform");
}

TEST(ConformanceGTestXMLTest, ReadsFailuresOfARealRun) {
  auto results = ReadGTestXML(fixtures::gtest_failed);
  ASSERT_TRUE(results.has_value()) << results.error().Message();
  ASSERT_EQ(results->size(), 9u);
  EXPECT_EQ((*results)[0].name, "RegisterDeathTest.BadRegistrationsStopTheProcess");
  EXPECT_EQ((*results)[0].status, Status::kPassed);
  EXPECT_EQ((*results)[1].status, Status::kFailed);
  EXPECT_EQ(
      (*results)[1].message,
      "Value of: dir.has_value()\n  Actual: false\nExpected: true\ntemporary directory: No such file or directory");
}

TEST(ConformanceGTestXMLTest, EachFailureAndTheNotRunStatus) {
  auto results = ReadGTestXML(
      "<testsuites><testsuite name=\"S\">"
      "<testcase name=\"Two\" classname=\"S\" status=\"run\" result=\"completed\">"
      "<failure message=\"f.cpp:1&#x0A;first &amp; one\" type=\"\"/>"
      "<failure message=\"f.cpp:2&#x0A;second\" type=\"\"/></testcase>"
      "<testcase name=\"DISABLED_Off\" classname=\"S\" status=\"notrun\" result=\"suppressed\"/>"
      "<testcase name=\"Bare\" classname=\"S\" status=\"run\" result=\"skipped\"/>"
      "</testsuite></testsuites>");
  ASSERT_TRUE(results.has_value()) << results.error().Message();
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ((*results)[0].status, Status::kFailed);
  EXPECT_EQ((*results)[0].message, "first & one\nsecond");
  EXPECT_EQ((*results)[1].name, "S.DISABLED_Off");
  EXPECT_EQ((*results)[1].status, Status::kNotRun);
  EXPECT_EQ((*results)[2].status, Status::kSkipped);
  EXPECT_EQ((*results)[2].message, "");
}

TEST(ConformanceGTestXMLTest, OtherDocumentsFail) {
  EXPECT_THAT(ReadGTestXML("<testsuite/>"),
              FailedWithMessage("a GoogleTest result file has <testsuites>, not <testsuite>"));
  // A result file cut off where a killed program stopped writing.
  std::string cut(fixtures::gtest_failed.substr(0, fixtures::gtest_failed.size() / 2));
  EXPECT_THAT(ReadGTestXML(cut), FailedWithMessage(HasSubstr("XML at byte")));
}

}  // namespace
}  // namespace conformance
