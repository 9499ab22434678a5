#pragma once

// The plan of a conformance package (tests.json at its root, written by the
// build) and which of a program's tests one run starts.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/codec.h"

namespace conformance {

// One test program of the package.
struct PlannedProgram {
  std::string path;  // relative to the package root, with '/'
  std::vector<std::string> labels;
  std::string tpm_tests;   // regular expression on "Suite.Test": the tests that need the TPM simulator
  std::string slow_tests;  // likewise, the tests that wait on the real clock
  std::string tbs_tests;   // GoogleTest filter: the tests that also run as "tbs:Suite.Test"
  std::string tbs_only;    // GoogleTest filter: the tests that run as "tbs:Suite.Test" only

  static const json::FieldTable<PlannedProgram>& JSONFields();
};

struct Plan {
  std::vector<PlannedProgram> programs;

  static const json::FieldTable<Plan>& JSONFields();
};

// Reads tests.json. A path that is empty, absolute, holds a backslash or a
// ".." step, a program named twice, or a tpm_tests that is no regular
// expression fails the read: the runner starts only what lies in the package.
base::Result<Plan> ReadPlan(std::string_view document);

// The conformance checks program, which --smoke runs whole.
inline constexpr std::string_view kChecksProgram = "conformance/checks/tessel_conformance_checks_test.exe";

// The tests that prove the package finds its files after relocation; --smoke
// runs them wherever they are listed. Whole suites, and one agent run end to
// end.
inline constexpr std::string_view kSmokeSuites[] = {"ProgramPathTest", "JSONTestSuiteTest", "ProgramResourcesTest"};
inline constexpr std::string_view kSmokeTests[] = {"AgentTest.EnrolApproveDisconnectReconnect"};

inline constexpr std::string_view kNeedsSimulator = "needs the test TPM simulator";
inline constexpr std::string_view kLeftOutBySmoke = "left out by --smoke";

// What one run does with a program's listed tests.
struct Selection {
  std::vector<std::string> run;  // in listed order
  // Tests, and "tbs:" runs, reported without running, with the reason.
  std::vector<std::pair<std::string, std::string>> not_run;
  // The --gtest_filter value that runs exactly `run` ("" when it is empty): a
  // negative one of the tests left out, or with --smoke the names to run.
  std::string filter;
};

// The tpm_tests and tbs_only tests are not run, and every "tbs:" run is
// reported as needing the simulator. With `smoke`, of a program other than
// the checks only its first runnable test and the smoke tests run.
base::Result<Selection> Select(const PlannedProgram& program, const std::vector<std::string>& listed, bool smoke);

}  // namespace conformance
