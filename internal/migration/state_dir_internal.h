#pragma once

// Internal: what happens to a state file's folder before the file is read.

#include <string>

#include "base/error.h"
#include "base/result.h"

namespace migration {

// The cause when the product's state file is missing and more than one whole
// copy of it waits beside it: none is chosen.
extern const base::ErrorIdentity kErrSeveralStrandedCopies;

// Makes the state file at `path` ready to read. Its folder is walked and
// checked first (paths::MkStateDir: links and untrusted owners refused, the
// product's own folders repaired by a privileged run, which then fails); the
// Tailscale service's folder is only walked when the file exists, and nothing
// is ever created, finished or removed in it. For the product's state file and
// `writing`, a copy stranded by a half-failed replacement is moved into place
// when it is the only whole one, and once the file is whole, the copies that
// killed writes left beside it are removed. Must run under the state file's
// exclusive lock when writing.
base::Result<void> PrepareStateDir(const std::string& path, bool writing);

}  // namespace migration
