#pragma once

// Named debugging settings read from "TS_" environment variables. Knobs are
// registered once, at program start, before the command line is read; a
// registered knob keeps the value read at registration.

#include <map>
#include <string>
#include <string_view>

#include "types/opt/bool.h"

namespace envknob {

// Read access to a registered knob. Its value never changes, so reading takes
// no lock. Cheap to copy; valid until the process ends.
template <typename T>
class Knob {
 public:
  explicit Knob(const T* value) : value_(value) {}
  const T& operator()() const { return *value_; }

 private:
  const T* value_;
};

// Registers the text knob `name`, reading its variable now ("" when absent).
// A name registered before yields the first registration's value.
Knob<std::string> RegisterString(std::string_view name);

// Registers a boolean knob: false when the variable is absent or empty, else
// one of 1 t T TRUE true True / 0 f F FALSE false False. Any other text ends
// the process: "invalid boolean environment variable <name> value <quoted>"
// on the standard log, exit status 1.
Knob<bool> RegisterBool(std::string_view name);

// Registers an optional-boolean knob: empty when the variable is absent or
// empty, else "true" or "false", parsed and checked as for RegisterBool.
Knob<opt::Bool> RegisterOptBool(std::string_view name);

// Reads the variable `name` now and returns its text ("" when absent).
std::string String(std::string_view name);

// Registers, in order, the knobs that every program registers at start:
// TS_DEBUG_CRASH_ON_UNEXPECTED, TS_ALLOW_ADMIN_CONSOLE_REMOTE_UPDATE,
// TS_DEBUG_TRUSTED_CIDRS, TS_DEBUG_FORCE_ALL_IPV6_ENDPOINTS,
// TS_DEBUG_DISABLE_LIKELY_HOME_ROUTER_IP_SELF, TS_DEBUG_ROUTECHECK,
// TS_DEBUG_FORCE_CLIENT_SIDE_REACHABILITY_ROUTECHECK, TS_DEBUG_FAKE_HEALTH_ERROR.
// The first malformed boolean among them ends the process. A program with the
// TPM feature registers its own TS_DEBUG_TPM (RegisterBool) after these.
void RegisterCommonKnobs();

// A copy of the set record: every knob name whose latest reading (by
// registration or String) was non-empty, with that text.
std::map<std::string, std::string> SetRecord();

// The text of TS_DEBUG_FAKE_IPC_VERSION, read afresh, when non-empty;
// otherwise version::Long().
std::string IPCVersion();

}  // namespace envknob
