#pragma once

// Where conformance checks make their files: a scratch root on the system
// drive whose access list is the real ProgramData's, so that a standard user
// reaches it as they would reach ProgramData (an administrator's TEMP would
// shut them out). Never the machine's own ProgramData\Lumenfield or
// ProgramData\Tailscale.

#include <string>

#include "base/result.h"

namespace conformance {

// The variable through which the runner names the scratch root to the test
// programs it starts.
inline constexpr std::string_view kScratchVariable = "TESSEL_CONFORMANCE_SCRATCH";

// Creates the directory `path` (its parent must exist) with a protected copy
// of the access list of this machine's ProgramData; on POSIX, mode 0755.
base::Result<void> MakeDirectoryLikeProgramData(const std::string& path);

}  // namespace conformance
