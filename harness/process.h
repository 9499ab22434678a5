#pragma once

// Child processes for end-to-end tests: start a program, feed its standard
// input, collect its standard output and error separately, wait with a time
// limit, kill.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/deadline.h"
#include "base/result.h"

namespace harness {

struct ProcessOptions {
  std::string program;            // full path of the executable
  std::vector<std::string> args;  // after the program name
  // Added to this process's environment; a name already there gets the new value.
  std::vector<std::pair<std::string, std::string>> env;
  // Written to standard input, which is then closed. Without it standard
  // input stays open for WriteStdin until CloseStdin.
  std::optional<std::string> stdin_data;
  // Standard input is this file, opened for reading, instead of a pipe.
  std::optional<std::string> stdin_file;
  // Standard output is a pipe whose reading end is closed before the child
  // starts, as when the caller has gone: every write to it fails.
  bool stdout_closed = false;
};

// A running (or finished) child. Destroying it kills a child that still runs
// and waits for it. On POSIX, starting a process makes this process ignore
// SIGPIPE, so that writing to a child that has gone fails instead; the child
// itself starts with SIGPIPE at its default, as it would from a shell.
class Process {
 public:
  static base::Result<Process> Start(ProcessOptions options);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  base::Result<void> WriteStdin(std::string_view data);
  void CloseStdin();

  // The next whole line of standard output, without its line end ("\n" or
  // "\r\n"). At the end of output, the unterminated rest if there is one,
  // else an error; the deadline's error if no line comes in time.
  base::Result<std::string> ReadStdoutLine(base::Deadline deadline);

  // Waits for the child to exit and for its output to end; its exit status
  // (128 + the signal number for a POSIX child ended by a signal). When the
  // deadline passes first, the child still runs and the deadline's error
  // comes back. Output that a grandchild keeps open is cut off at the deadline.
  base::Result<int> Wait(base::Deadline deadline);

  void Kill();

  // Everything received so far.
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  struct State;
  explicit Process(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// The outcome of RunProgram.
struct RunResult {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Starts the program, waits for it and returns what it printed. A child that
// is still running at the deadline is killed and the deadline's error returned.
base::Result<RunResult> RunProgram(ProcessOptions options, base::Deadline deadline);

}  // namespace harness
