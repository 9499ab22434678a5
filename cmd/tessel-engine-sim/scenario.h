#pragma once

// The simulator's scenario: the state each simulated service starts from,
// and the faults it can be told to inject.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cmd/tessel-engine-sim/identity.h"
#include "ipn/ipnstate/ipnstate.h"
#include "ipn/prefs.h"
#include "ipn/profile.h"
#include "json/codec.h"
#include "netip/netip.h"
#include "tailcfg/tailcfg.h"
#include "types/key/machine.h"
#include "types/key/node.h"

namespace enginesim {

// The two services the simulator can play; JSON text "engine" / "tailscale".
enum class Service : uint8_t { kEngine, kTailscale };

std::string_view ServiceName(Service s);
// The service's fixed pipe path (local::kEnginePipe / local::kTailscalePipe).
std::string_view ServicePipe(Service s);
base::Result<Service> ParseService(std::string_view name);

// How a faulty endpoint answers; JSON text "reply", "malformed", "truncated",
// "drop" or "delay".
enum class FaultKind : uint8_t {
  kReply,      // the fault's status and body instead of the normal reply
  kMalformed,  // the normal status with a body that is not JSON
  kTruncated,  // a Content-Length larger than the body sent, then the connection closes
  kDrop,       // the connection closes without an answer
  kDelay,      // the normal reply, after delay_ms
};

// A fault for the requests to one path (without query). delay_ms applies to
// every kind; `times` limits the fault to the next that many matching
// requests (0: until cleared).
struct Fault {
  std::string path;
  std::string method;  // empty: every method
  FaultKind kind = FaultKind::kReply;
  int64_t status = 0;  // kReply only
  std::string body;    // kReply only
  int64_t delay_ms = 0;
  int64_t times = 0;

  friend bool operator==(const Fault&, const Fault&) = default;
  static const json::FieldTable<Fault>& JSONFields();
};

// Checks what the JSON form cannot: the path, the status range, no negatives.
base::Result<void> ValidateFault(const Fault& f);

// What approving the pending registration gives the computer.
struct Approval {
  std::vector<netip::Addr> tailscale_ips;
  tailcfg::UserID user_id;
  std::string login_name;
  std::string display_name;
  tailcfg::NodeID node_id;
  tailcfg::StableNodeID stable_node_id;
  key::NodePublic node_key;

  static const json::FieldTable<Approval>& JSONFields();
};

// The starting state of one simulated service. A scenario names only what it
// changes; every member keeps its default otherwise, and members of "status"
// merge into the default status the same way.
//
// With an identity, the defaults are those of a registered, connected node
// with that identity (see identity.h): status, preferences, current profile
// and profile list, the machine key, and the approval. Members named
// explicitly still merge on top of them, so they win; a list named
// explicitly (such as "profiles") replaces the derived one.
struct EndpointScenario {
  ipnstate::Status status;
  ipn::Prefs prefs;
  ipn::LoginProfile current_profile;
  std::vector<ipn::LoginProfile> profiles;
  key::MachinePublic machine_key;
  // Time from the interactive login until the status offers the registration address.
  int64_t registration_delay_ms = 0;
  // Offered instead of "<control scheme and host>/register/<random token>" when set.
  std::string registration_url;
  Approval approval;
  std::vector<Fault> faults;
  bool busy = false;  // start with every pipe instance taken
  std::optional<Identity> identity;
  // Where the service keeps its plain state file: written at start-up with
  // "_machinekey" and, under the current profile's Key, the preferences with
  // the identity's node identity as "Config" (unless "prefs" names a
  // "Config" of its own). Needs an identity. Relative paths are resolved by
  // the program (see --state-dir).
  std::string state_file;

  EndpointScenario();
  static const json::FieldTable<EndpointScenario>& JSONFields();
};

// A scenario file: one section per service ("engine", "tailscale").
struct Scenario {
  EndpointScenario engine;
  EndpointScenario tailscale;

  const EndpointScenario& For(Service s) const { return s == Service::kEngine ? engine : tailscale; }
  static const json::FieldTable<Scenario>& JSONFields();
};

// Reads a scenario; unknown keys are errors, so a misspelt member fails
// instead of silently leaving a default.
base::Result<Scenario> ParseScenario(std::string_view json_text);

}  // namespace enginesim

namespace json {

template <>
struct Codec<enginesim::Service> {
  static void Write(Writer& w, enginesim::Service v);
  static void Read(Reader& r, enginesim::Service& v);
  static bool IsEmpty(enginesim::Service) { return false; }
  static bool IsZero(enginesim::Service) { return false; }
};

template <>
struct Codec<enginesim::FaultKind> {
  static void Write(Writer& w, enginesim::FaultKind v);
  static void Read(Reader& r, enginesim::FaultKind& v);
  static bool IsEmpty(enginesim::FaultKind) { return false; }
  static bool IsZero(enginesim::FaultKind) { return false; }
};

}  // namespace json
