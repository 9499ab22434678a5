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
  (void)set;
  return 0;
}

void PrepareProcess() {
  // A DLL loaded by bare name (the crypto library's random source loads one)
  // comes from the system directory only: a copy planted beside the program
  // or in its working directory would run with the installer's rights.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    base::Fatal("restricting the DLL search: " + base::WindowsError(GetLastError()).Message());
  }
  // A log line ends in "\n" as on every other platform, not in "\r\n".
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace startup
