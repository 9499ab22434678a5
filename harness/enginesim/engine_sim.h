#pragma once

// The engine simulator as a test fixture: one tessel-engine-sim process with
// its scenario, its record and (on POSIX) its own socket directory.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "cmd/tessel-engine-sim/record.h"
#include "harness/enginesim/pipe_lock.h"
#include "harness/process.h"
#include "harness/scratch_dir.h"

namespace harness {

class EngineSim {
 public:
  struct Options {
    std::string scenario = "{}";     // JSON text of the scenario file
    std::string service = "engine";  // engine, tailscale or both
    // Relative "state_file" paths of the scenario are taken against this
    // directory; empty: against the working directory.
    std::string state_dir;
  };

  // Starts the simulator and waits for its "ready". On Windows it first waits
  // for any other simulator to stop (see PipeLock).
  static base::Result<std::unique_ptr<EngineSim>> Start(Options options);
  static base::Result<std::unique_ptr<EngineSim>> Start(std::string_view scenario_json) {
    return Start(Options{std::string(scenario_json)});
  }

  // Stops the simulator if Stop was not called; then removes its files.
  ~EngineSim();

  // Sends one command (a JSON object on one line) and waits for its
  // acknowledgement; "error: <text>" comes back as an error with that text.
  base::Result<void> Command(std::string_view json);

  // Every request received so far, oldest first.
  base::Result<std::vector<enginesim::RecordedRequest>> Requests() const;

  // The environment a program under test needs to reach this simulator.
  std::vector<std::pair<std::string, std::string>> Env() const;
  // Points this process's own clients at this simulator.
  void UseInThisProcess() const;

  // Asks the simulator to quit and waits for it. Fails unless it exits with
  // status 0 and wrote nothing to standard error.
  base::Result<void> Stop();

  std::string Stderr() const { return process_.Stderr(); }

 private:
  EngineSim(std::unique_ptr<PipeLock> lock, ScratchDir dir, Process process)
      : lock_(std::move(lock)), dir_(std::move(dir)), process_(std::move(process)) {}

  // Destroyed in reverse: the process first, then its files, then the lock.
  std::unique_ptr<PipeLock> lock_;
  ScratchDir dir_;
  Process process_;
  bool stopped_ = false;
};

}  // namespace harness
