#pragma once

// The enrolment: starts the engine with the enrolment preferences and an
// interactive login, waits for its registration address and reports the
// registration challenge with the engine's machine key.

#include <chrono>
#include <string>
#include <string_view>

#include "base/deadline.h"
#include "base/result.h"
#include "client/local/local.h"
#include "cmd/tessel-agent/result.h"
#include "ipn/ipnstate/ipnstate.h"
#include "ipn/prefs.h"

namespace agent {

// How often the status is asked for while waiting for a registration address.
inline constexpr std::chrono::milliseconds kRegistrationPollInterval{400};
// The engine's registration endpoint, which names its machine public key.
inline constexpr std::string_view kRegistrationPath = "/localapi/v0/lumenfield-registration";
// Only this much of the registration endpoint's reply body is read.
inline constexpr size_t kRegistrationReplyLimit = 4096;

// The preferences that the enrolment starts the engine with.
ipn::Prefs enrolmentPrefs(const std::string& device_name, const std::string& control_url);

// Enrols the computer with `control_url` under `device_name` (both already
// checked): reports "already_enrolled" for an enrolled engine, resumes a
// pending registration for the same control server, and otherwise starts the
// engine and polls its status until it offers a registration address. Every
// failed engine request, a registration address that fails its check, and
// the end of the deadline give an error.
base::Result<result> begin(base::Deadline deadline, local::Client& client, const std::string& device_name,
                           const std::string& control_url);

// The "AwaitingApproval" result for `st` and `token`, with the machine key
// that the engine's registration endpoint names; one of the two
// "identity_unavailable" results when that fails.
result pending(base::Deadline deadline, local::Client& client, const ipnstate::Status& st, const std::string& token);

}  // namespace agent
