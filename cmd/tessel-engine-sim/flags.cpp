#include "cmd/tessel-engine-sim/flags.h"

#include "base/format.h"

namespace enginesim {

const std::string_view kUsage =
    "usage: tessel-engine-sim [--scenario FILE] [--record FILE] [--service engine|tailscale|both]\n"
    "                         [--state-dir DIR]\n"
    "\n"
    "Plays the Lumenfield Tessel engine service and/or the Tailscale service on\n"
    "their local pipes (Unix sockets outside Windows) for tests.\n"
    "\n"
    "  --scenario FILE   JSON scenario: {\"engine\": {...}, \"tailscale\": {...}}\n"
    "  --record FILE     write every received request to FILE, one JSON line each\n"
    "  --service NAME    which service to play (default engine); a scenario section\n"
    "                    of a service not played is checked but not used\n"
    "  --state-dir DIR   take relative \"state_file\" paths against DIR instead of\n"
    "                    the working directory\n"
    "\n"
    "A section may describe the computer's identity:\n"
    "  \"identity\": {\"machine_private\": \"privkey:...\", \"node_private\": \"privkey:...\",\n"
    "    \"stable_node_id\": \"...\", \"node_id\": 7, \"user_id\": 40021,\n"
    "    \"login_name\": \"...\", \"display_name\": \"...\", \"host_name\": \"...\",\n"
    "    \"dns_name\": \"...\", \"tailscale_ips\": [\"100.64.0.1\"], \"control_url\": \"...\",\n"
    "    \"profile_id\": \"...\", \"profile_key\": \"...\"}\n"
    "Both keys and the three IDs are required; profile_id defaults to\n"
    "\"sim<node_id>\", profile_key to \"profile-<profile_id>\". The service then\n"
    "reports a connected node with that identity (status, prefs without \"Config\",\n"
    "current profile, profile list, machine key, approval); members the section\n"
    "names explicitly (\"status\", \"prefs\", ...) merge on top and win. With\n"
    "\"state_file\": \"PATH\" as well, the service replaces PATH at start-up with a\n"
    "plain state file holding \"_machinekey\" and, under the current profile's Key,\n"
    "the preferences with the identity's node identity as \"Config\". Later edits\n"
    "and resets change what the service reports, not the file.\n"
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
    if (name != "--scenario" && name != "--record" && name != "--service" && name != "--state-dir") {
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
    } else if (name == "--state-dir") {
      f.state_dir = value;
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
