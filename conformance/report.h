#pragma once

// The outcome of a conformance run and its two report files: one JUnit XML
// for tools and conformance-summary.json for people and scripts, plus the
// one line the runner ends with.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "conformance/gtest.h"
#include "conformance/plan.h"

namespace conformance {

enum class Outcome { kPassed, kFailed, kNotShown };

struct TestEntry {
  std::string name;     // "Suite.Test", "tbs:Suite.Test", or the program's path for the program itself
  std::string program;  // its path in the plan
  std::vector<std::string> labels;
  Outcome outcome = Outcome::kPassed;
  std::string reason;  // why it failed or is not shown; "" for a pass
};

// One start of a test program (its test run; a listing that fails is one too).
struct ProgramRun {
  std::string path;
  std::optional<int> exit_status;  // none when it did not start or was ended at its limit
  bool timed_out = false;
  double seconds = 0;
  std::string log;      // its output, relative to the report folder
  std::string failure;  // why it could not be started or listed; "" otherwise
};

// A fact of the machine, read defensively: a read that failed gives
// "unknown: <reason>" as the value.
using Fact = std::pair<std::string, std::string>;

struct Report {
  std::vector<Fact> machine;
  std::vector<ProgramRun> programs;
  std::vector<TestEntry> tests;
};

struct Counts {
  int passed = 0, failed = 0, not_shown = 0;
};
Counts Count(const std::vector<TestEntry>& tests);

// The entries of one program: each selected test by its result (a skip is
// "not shown here" with its message, less a leading "not shown here: "), each
// left-out one as not shown, and a failed entry named after the program when
// it was ended at its limit, exited non-zero without a failed test, failed
// to start, or left no readable result file. `xml` is the result file's
// content (an error when it could not be read).
std::vector<TestEntry> ProgramEntries(const PlannedProgram& program, const Selection& selection,
                                      const base::Result<std::vector<GTestResult>>& xml, const ProgramRun& run,
                                      int limit_seconds);

std::string JUnitXML(const Report& report);
base::Result<std::string> SummaryJSON(const Report& report);
// "conformance: N passed, M failed, K not shown here"
std::string FinalLine(const Counts& counts);

}  // namespace conformance
