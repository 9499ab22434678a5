#pragma once

// tessel-agent: enrols this computer into a Lumenfield Tessel network and
// reports or switches its connection, one command per run, through the
// engine service's local interface. Every run prints exactly one JSON result.

#include <chrono>
#include <span>
#include <string_view>

#include "base/deadline.h"
#include "client/local/local.h"
#include "cmd/tessel-agent/result.h"
#include "util/stdio/first_value.h"

namespace agent {

// One deadline for every engine request of a run, the waiting included.
inline constexpr std::chrono::seconds kRunTimeLimit{50};

// One command of the agent: its name on the command line, a one-line summary
// for the reference, and its handler, which turns every failure into a fixed
// failure result.
struct command {
  std::string_view name;
  std::string_view summary;
  result (*run)(base::Deadline deadline, local::Client& client, const stdio::ReadFunc& input);
};

// The agent's commands, in the order the reference lists them.
std::span<const command> commands();

// Runs the command called `name` against the engine behind `client`; "begin"
// reads its request from `input`. Failures, and a name that is no command,
// come back as the fixed failure results.
result dispatch(std::string_view name, base::Deadline deadline, local::Client& client, const stdio::ReadFunc& input);

// The program: registers the start-up knobs (a malformed one ends the process),
// checks for exactly one argument, runs it with a 50-second deadline and a
// client on the engine pipe, prints the result and returns the exit status.
int Main(int argc, char** argv);

}  // namespace agent
