#pragma once

// Internal: the two ways of running a program as another identity, apart
// from the identity, so that their mechanics (the host, its exchange folder,
// the temporary service) are tested where no other identity exists.

#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/result.h"
#include "harness/process.h"

namespace conformance::detail {

// RunAsLocalSystem without its refusal under Wine, whose service manager
// starts the service as Wine's own user.
base::Result<harness::RunResult> RunAsService(const harness::ProcessOptions& options, base::Deadline deadline);

// StandardUser::Run with a primary token of this process's own user.
base::Result<harness::RunResult> RunWithOwnToken(const harness::ProcessOptions& options, base::Deadline deadline);

// The services whose names begin with kNamePrefix.
base::Result<std::vector<std::string>> ServiceNames();

}  // namespace conformance::detail
