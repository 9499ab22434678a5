#pragma once

// The simulator's command channel: one JSON object per line on standard
// input, each answered by one acknowledgement line.
//
//   {"cmd":"approve"}                          enrol the pending registration
//   {"cmd":"set_fault","fault":{...}}          add a fault (see Fault)
//   {"cmd":"clear_faults"}                     remove every fault
//   {"cmd":"set_busy","busy":true}             take (or free) every pipe instance
//   {"cmd":"reset"}                            back to the scenario
//   {"cmd":"quit"}                             stop the simulator
//
// Each may name "service": "engine" or "tailscale"; without it the command
// goes to the engine when the engine is simulated, else to the Tailscale
// service. The acknowledgement is "ok" or "error: <message>".

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cmd/tessel-engine-sim/service_state.h"

namespace enginesim {

// One simulated service as the commands see it.
struct ControlTarget {
  ServiceState* state;
  // Returns once the listener is (or no longer is) busy.
  std::function<base::Result<void>(bool busy)> set_busy;
};

class Controller {
 public:
  // `targets` holds one entry per simulated service, the default one first.
  explicit Controller(std::vector<ControlTarget> targets) : targets_(std::move(targets)) {}

  struct Ack {
    std::string line;
    bool quit = false;
  };
  Ack Execute(std::string_view command_line);

 private:
  base::Result<void> Run(std::string_view command_line, bool& quit);

  std::vector<ControlTarget> targets_;
};

}  // namespace enginesim
