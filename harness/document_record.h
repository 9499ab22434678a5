#pragma once

// What each run of the two programs read and printed, kept for the schema
// check that follows the end-to-end tests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace harness {

// The directory that receives the records; unset, nothing is recorded.
inline constexpr std::string_view kDocumentRecordVariable = "TESSEL_TEST_DOCUMENT_RECORD";

// One finished run.
struct ProgramRun {
  std::string program;  // "tessel-agent" or "tessel-migrate"
  std::vector<std::string> args;
  int exit_code = 0;
  std::optional<std::string> input;  // standard input as given, when any was
  std::string output;
  std::string errors;  // standard error
};

// Whether kDocumentRecordVariable names a directory, so that runs are recorded.
bool RecordingProgramRuns();

// "tessel-agent" or "tessel-migrate" when `path` names one of the two programs
// (in any directory, with or without ".exe"); empty for any other program.
std::string RecordedProgramName(std::string_view path);

// The run as one line: a compact JSON object with "program", "args",
// "exit_code", "stdin" (base64, or null when no input was given), "stdout"
// and "stderr" (base64), and "\n". Base64 keeps the bytes exactly as they went.
std::string EncodeProgramRun(const ProgramRun& run);

// Appends the run's line to `dir`/<name>.jsonl, making `dir` when missing. The
// name is drawn once per test process, so that test processes running side by
// side never write the same file. `dir` is a path of the build machine (see
// HostPath).
base::Result<void> AppendProgramRun(std::string_view dir, const ProgramRun& run);

// AppendProgramRun into the directory that kDocumentRecordVariable names, if
// it is set.
base::Result<void> RecordProgramRun(const ProgramRun& run);

}  // namespace harness
