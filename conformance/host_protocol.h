#pragma once

// How this process and tessel-conformance-service talk: the host's command
// line names an exchange folder, a time limit, the environment and the
// program; the host leaves what the program printed and its exit status in
// files of that folder, the status last, so that a status file means the
// run is over.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "harness/process.h"

namespace conformance {

// The files in the exchange folder.
inline constexpr std::string_view kHostStdout = "stdout";
inline constexpr std::string_view kHostStderr = "stderr";
inline constexpr std::string_view kHostStdin = "stdin";
inline constexpr std::string_view kHostStatus = "status";

enum class HostMode {
  kService,  // started by the service manager: reports to it, then runs
  kRun,      // started directly (as another user): just runs
};

struct HostRequest {
  HostMode mode = HostMode::kRun;
  std::string exchange_dir;
  std::chrono::milliseconds limit{0};
  std::vector<std::pair<std::string, std::string>> env;
  bool has_stdin = false;  // the exchange folder's stdin file is standard input
  std::string program;
  std::vector<std::string> args;
};

// The host's arguments (after its own name) for `request`.
std::vector<std::string> HostArguments(const HostRequest& request);

// The reverse of HostArguments.
base::Result<HostRequest> ParseHostArguments(const std::vector<std::string>& args);

// The run's outcome as the host left it in `exchange_dir`; nullopt while the
// status file is missing.
base::Result<std::optional<harness::RunResult>> ReadHostResult(const std::string& exchange_dir);

}  // namespace conformance
