#pragma once

// tessel-migrate: moves a computer from the Tailscale service to the
// Lumenfield Tessel engine and back without losing its identity, one installer
// command per run. Every run prints exactly one JSON document.

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

#include "base/result.h"
#include "cmd/tessel-migrate/output.h"
#include "util/stdio/first_value.h"

namespace migrate {

// Standard input ends for the snapshot decoder after this many bytes.
inline constexpr size_t kSnapshotInputLimit = 65536;
// A snapshot not complete this long after the program started is given up.
inline constexpr std::chrono::seconds kSnapshotReadLimit{12};

// One installer command: its name on the command line, a one-line summary for
// the reference, and what it does; commands that take a snapshot read it from
// the input.
struct command {
  std::string_view name;
  std::string_view summary;
  base::Result<output> (*action)(const stdio::ReadFunc& input);
};

// The installer commands, in the order the reference lists them.
std::span<const command> commands();

// Carries out the command named by the single argument in `args` (the
// arguments after the program name); commands that take a snapshot read it
// from `input`. Fails with the command's fixed message.
base::Result<output> run(std::span<const std::string_view> args, const stdio::ReadFunc& input);

// The program: registers the start-up knobs (a malformed one ends the
// process) and the state-store providers, runs the command with standard
// input read within kSnapshotReadLimit, prints its document and returns the
// exit status.
int Main(int argc, char** argv);

}  // namespace migrate
