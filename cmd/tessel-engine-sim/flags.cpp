#include "cmd/tessel-engine-sim/flags.h"

#include "base/format.h"

namespace enginesim {

const std::string_view kUsage =
    "usage: tessel-engine-sim [--scenario FILE] [--record FILE] [--service engine|tailscale|both]\n"
    "\n"
    "Plays the Lumenfield Tessel engine service and/or the Tailscale service on\n"
    "their local pipes (Unix sockets outside Windows) for tests.\n"
    "\n"
    "  --scenario FILE   JSON scenario: {\"engine\": {...}, \"tailscale\": {...}}\n"
    "  --record FILE     write every received request to FILE, one JSON line each\n"
    "  --service NAME    which service to play (default engine)\n"
    "\n"
    "Prints \"ready\" once listening. Reads one JSON command per line on stdin\n"
    "(approve, set_fault, clear_faults, set_busy, reset, quit) and answers each\n"
    "with \"ok\" or \"error: ...\"; stops at end of input or on quit.\n";

base::Result<Flags> ParseFlags(std::span<const std::string> args) {
  Flags f;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      f.help = true;
      continue;
    }
    std::string_view name = arg;
    std::string value;
    bool has_value = false;
    if (size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (name != "--scenario" && name != "--record" && name != "--service") {
      return base::Errorf("unknown flag %q", arg);
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return base::Errorf("flag %s needs a value", name);
      value = args[++i];
    }
    if (name == "--scenario") {
      f.scenario_path = value;
    } else if (name == "--record") {
      f.record_path = value;
    } else if (value == "both") {
      f.services = {Service::kEngine, Service::kTailscale};
    } else {
      auto s = ParseService(value);
      if (!s) return base::Errorf("flag --service: %q is not engine, tailscale or both", value);
      f.services = {*s};
    }
  }
  return f;
}

}  // namespace enginesim
