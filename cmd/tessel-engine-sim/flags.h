#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cmd/tessel-engine-sim/scenario.h"

namespace enginesim {

struct Flags {
  std::string scenario_path;  // empty: the default scenario
  std::string record_path;    // empty: no record
  std::string state_dir;      // empty: relative state files stay relative
  std::vector<Service> services{Service::kEngine};
  bool help = false;
};

// Reads the arguments after the program name; "--name value" and
// "--name=value" both work.
base::Result<Flags> ParseFlags(std::span<const std::string> args);

// The usage text, with its final line end.
extern const std::string_view kUsage;

}  // namespace enginesim
