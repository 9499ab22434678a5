#pragma once

// The plain state file of a simulated service: the same machine key, node
// key, node ID, user ID and preferences as the service reports.

#include <map>
#include <string>

#include "base/result.h"
#include "cmd/tessel-engine-sim/scenario.h"

namespace enginesim {

// The entries such a service keeps: "_machinekey" with the machine private
// key in its text form, and under the current profile's Key the compact JSON
// of the preferences carrying the node identity as "Config" (the identity's,
// unless the preferences carry one already). Fails without an identity.
base::Result<std::map<std::string, std::string>> StateEntries(const EndpointScenario& e);

// Replaces whatever is at `path` with a plain state file holding exactly
// StateEntries(e), written through the state store.
base::Result<void> WriteStateFile(const std::string& path, const EndpointScenario& e);

}  // namespace enginesim
