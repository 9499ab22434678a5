#pragma once

// The security facts the checks compare: a file's owner and access list, and
// the token the calling thread acts with.

#include <string>

#include "base/result.h"
#include "conformance/probe_facts.h"

namespace conformance {

// The owner and access list of `path` itself (a link is not followed), in
// SDDL. kNotShown where there are no Windows access lists.
base::Result<ObjectSecurity> ReadSecurity(const std::string& path);

// The token this thread acts with: its impersonation token, else the
// process's. kNotShown where there are no Windows tokens.
base::Result<TokenFacts> CurrentTokenFacts();

}  // namespace conformance
