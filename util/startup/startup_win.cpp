#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "base/log.h"
#include "base/syserror.h"
#include "util/startup/startup.h"
#include "util/startup/startup_win.h"

namespace startup {

DWORD enforceRedirectionTrust(SetMitigationPolicyFn set) {
  if (set == nullptr) return 0;
  PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy = {};
  policy.EnforceRedirectionTrust = 1;
  if (set(ProcessRedirectionTrustPolicy, &policy, sizeof policy)) return 0;
  return GetLastError();
}

void PrepareProcess() {
  // A DLL loaded by bare name (the crypto library's random source loads one)
  // comes from the system directory only: a copy planted beside the program
  // or in its working directory would run with the installer's rights.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    base::Fatal("restricting the DLL search: " + base::Error::FromWindowsError(GetLastError()).Message());
  }
  // A junction that a standard user made is not followed where the system
  // can refuse it. Looked up by name, since older systems lack the call; one
  // that does not know the policy (ERROR_INVALID_PARAMETER), or refuses it,
  // leaves the process as it was: the state walk does not depend on it.
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto set = kernel32 == nullptr ? nullptr
                                 : reinterpret_cast<SetMitigationPolicyFn>(
                                       reinterpret_cast<void*>(GetProcAddress(kernel32, "SetProcessMitigationPolicy")));
  (void)enforceRedirectionTrust(set);
  // A log line ends in "\n" as on every other platform, not in "\r\n".
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace startup
