#pragma once

// The status and connection commands, and the mapping of the engine's status
// record into the agent's result.

#include "base/deadline.h"
#include "base/result.h"
#include "client/local/local.h"
#include "cmd/tessel-agent/result.h"
#include "ipn/ipnstate/ipnstate.h"

namespace agent {

// OK, the engine's state, version, health and addresses, and from its own
// node (when there is one) the online flag, the owning user's ID as an
// unsigned decimal and display name, and the non-zero node key.
result statusResult(const ipnstate::Status& st);

// The engine's status without other nodes.
base::Result<result> status(base::Deadline deadline, local::Client& client);

// Switches the connection on (reconnect) or off (disconnect) with an edit of
// WantRunning alone, then reports the status.
base::Result<result> reconnect(base::Deadline deadline, local::Client& client);
base::Result<result> disconnect(base::Deadline deadline, local::Client& client);

}  // namespace agent
