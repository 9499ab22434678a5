#pragma once

// The machine the conformance run is on: whether it may run there at all,
// and the facts its report carries.

#include <string>
#include <vector>

#include "base/result.h"
#include "conformance/report.h"

namespace conformance {

// Fails, with the one line to print, on a system the runner is not for
// (POSIX: "the conformance runner is for Windows").
base::Result<void> ForThisSystem();

// Fails, with the one line to print, when the run must not start: not
// elevated; a domain controller; the engine's or the Tailscale service's
// pipe exists; the package folder or a file in it can be changed by anyone
// but SYSTEM, Administrators, TrustedInstaller and the running user.
base::Result<void> MayRun(const std::string& package_root);

// The machine's facts, each read on its own; a read that fails gives
// "unknown: <reason>", never an error.
std::vector<Fact> MachineFacts();

// Whether the TPM's storage hierarchy has an empty authorisation, from
// TPM2_GetCapability(TPM_PT_PERMANENT): "empty", "set", or "unknown: ...".
Fact StorageHierarchyFact();

// "unknown: <the error's message>".
std::string Unknown(const base::Error& error);

}  // namespace conformance
