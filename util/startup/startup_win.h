#pragma once

// Internal, Windows only: the process preparation's steps with the system's
// calls passed in.

#include <windows.h>

namespace startup {

using SetMitigationPolicyFn = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY policy, PVOID buffer, SIZE_T length);

// Asks `set` (kernel32's SetProcessMitigationPolicy, null where the system
// lacks it) for the redirection trust policy, so that the process follows no
// junction that a standard user made. Returns the system's error code, 0 on
// success; a system that does not offer the policy is no failure.
DWORD enforceRedirectionTrust(SetMitigationPolicyFn set);

}  // namespace startup
