// A console as the programs' standard input: what is typed into a console of
// the program's own reaches it as it does through a pipe, and a console where
// nothing is typed ends the run at the program's input time limit.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/deadline.h"
#include "conformance/checks/check.h"
#include "conformance/checks/program_data_win_test.h"
#include "harness/env.h"
#include "harness/process.h"
#include "harness/program_path.h"

namespace conformance {
namespace {

using harness::RunningUnderWine;

constexpr auto kRunLimit = std::chrono::seconds(120);
// tessel-conformance-console-run's exit status when a step of its own failed.
constexpr int kConsoleRunFailed = 125;
// tessel-migrate's limit for the snapshot on standard input, from its start.
constexpr auto kSnapshotTimeLimit = std::chrono::seconds(12);
const std::string kInvalidSnapshot = "{\"error\":\"invalid migration snapshot\"}\n";
const char kWineConsole[] = "Wine's console is not Windows' conhost";

harness::ProcessOptions ValidateSourceState(const OwnProgramData& data) {
  harness::ProcessOptions o;
  o.program = harness::ProgramPath("tessel-migrate");
  o.args = {"validate-source-state"};
  o.env = data.Env();
  return o;
}

// The same run with a console of its own as standard input, `typed` typed into it.
harness::ProcessOptions InAConsole(const harness::ProcessOptions& direct, const std::string& typed) {
  harness::ProcessOptions o = direct;
  o.program = harness::HostPath(TESSEL_CONSOLE_RUN);
  o.args.insert(o.args.begin(), direct.program);
  o.stdin_data = typed;
  return o;
}

harness::ProcessOptions Piped(const harness::ProcessOptions& direct, const std::string& text) {
  harness::ProcessOptions o = direct;
  o.stdin_data = text;
  return o;
}

harness::RunResult RunToEnd(harness::ProcessOptions o) {
  auto run = harness::RunProgram(std::move(o), base::Deadline::After(kRunLimit));
  EXPECT_TRUE(run.has_value()) << run.error().Message();
  return run.value_or(harness::RunResult{-1, "", ""});
}

// A line typed into a new console, read with ReadFile in the console's default
// line mode, arrives as its bytes and "\r\n": the programs' reader thread
// (util/stdio/streams_win.cpp) reads a console as it reads a pipe, and the
// first-value reading stops at the value and leaves the line end behind.
TEST(WindowsConsoleTest, TypedInputReadsAsThroughAPipe) {
  ASSERT_STRNE(TESSEL_CONSOLE_RUN, "");
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(data, OwnProgramData::Create());
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(m, RegisteredMigration(0));
  ASSERT_TRUE(PutFile(data->path() + "\\Tailscale\\server-state.conf", m.PlainFile()).has_value());
  const harness::ProcessOptions direct = ValidateSourceState(*data);
  const harness::RunResult piped = RunToEnd(Piped(direct, m.snapshot));
  // The text decides the document: the success one, not the one for no snapshot.
  ASSERT_EQ(piped.exit_code, 0) << piped.out;
  ASSERT_TRUE(piped.out.starts_with("{\"encrypted\":false,") && piped.out.ends_with("}\n")) << piped.out;

  // The console itself, read once as the programs read it: the typed line
  // and its line end.
  harness::ProcessOptions probe;
  probe.program = harness::HostPath(TESSEL_CONSOLE_RUN);
  probe.args = {"--probe"};
  const harness::RunResult line = RunToEnd(InAConsole(probe, m.snapshot + "\n"));
  const harness::RunResult typed = RunToEnd(InAConsole(direct, m.snapshot + "\n"));
  if (RunningUnderWine()) {
    auto saw = [](const harness::RunResult& r, const std::string& on_windows) {
      const std::string printed = r.out.substr(0, r.out.find('\n'));
      if (r.exit_code != kConsoleRunFailed) return r.out == on_windows ? "as on Windows" : "printed " + printed;
      return r.err.substr(0, r.err.find('\n')) + (printed.empty() ? "" : ", it printed " + printed);
    };
    CONFORMANCE_NOT_SHOWN_IF(true, std::string(kWineConsole) + "; under Wine, the probe: " +
                                       saw(line, m.snapshot + "\r\n") + "; tessel-migrate: " + saw(typed, piped.out));
  }
  ASSERT_NE(line.exit_code, kConsoleRunFailed) << line.err;
  EXPECT_EQ(line.out, m.snapshot + "\r\n");
  EXPECT_EQ(line.exit_code, 0);
  ASSERT_NE(typed.exit_code, kConsoleRunFailed) << typed.err;
  EXPECT_EQ(typed.out, piped.out);
  EXPECT_EQ(typed.exit_code, piped.exit_code);
  EXPECT_EQ(typed.err, piped.err);
}

// A console where nothing is typed never ends its input: the read is given up
// at the deadline, and the process ends although its reader thread still
// waits in ReadFile on the console (the reader is left behind, never joined),
// at tessel-migrate's 12-second limit with its fixed document.
TEST(WindowsConsoleTest, NothingTypedEndsAtTheInputTimeLimit) {
  ASSERT_STRNE(TESSEL_CONSOLE_RUN, "");
  // Under Wine the wait would cost the limit and show nothing of Windows.
  CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), std::string(kWineConsole) + "; the wait is left to Windows");
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(data, OwnProgramData::Create());
  const auto started = std::chrono::steady_clock::now();
  const harness::RunResult typed = RunToEnd(InAConsole(ValidateSourceState(*data), ""));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_NE(typed.exit_code, kConsoleRunFailed) << typed.err;
  EXPECT_EQ(typed.out, kInvalidSnapshot);
  EXPECT_EQ(typed.exit_code, 1);
  EXPECT_EQ(typed.err, "");
  // Not before the limit (counted from the program's start, which comes after
  // this), and not at some later limit of the run's own.
  EXPECT_GE(took, kSnapshotTimeLimit);
  EXPECT_LT(took, kSnapshotTimeLimit + std::chrono::seconds(30));
}

}  // namespace
}  // namespace conformance
