#pragma once

// One test program run by the conformance runner: in a job of its own, with
// its output in a log file, ended at a time limit together with everything
// it started.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace conformance {

struct ChildRun {
  std::string program;  // full path
  std::vector<std::string> args;
  // Added to this process's environment; a name already there (in any
  // letter case on Windows) gets the new value.
  std::vector<std::pair<std::string, std::string>> env;
  std::string log;  // standard output and error, created afresh; standard input is empty
  std::chrono::seconds limit{0};
};

struct ChildEnd {
  std::optional<int> exit_status;  // none when it was ended at the limit
  bool timed_out = false;
  double seconds = 0;
};

// Runs the program to its end or its limit. It runs in a job object
// (Windows; a process group on POSIX) that ends every process in it when the
// program ends or passes the limit, so nothing it started outlives it.
base::Result<ChildEnd> RunInJob(const ChildRun& run);

// The folder that holds this program's executable.
base::Result<std::string> ProgramFolder();

// The program's arguments after its name, in UTF-8 (on Windows from the
// wide command line, whatever the code page).
std::vector<std::string> Arguments(int argc, char** argv);

// `relative` (with '/') below `dir`, in this system's own form.
std::string JoinPath(const std::string& dir, std::string_view relative);

}  // namespace conformance
