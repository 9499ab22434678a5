#pragma once

// What each program does first in main, before any library is loaded on
// demand and before anything is read or written.

namespace startup {

// Sets the process up the same way for both programs: on Windows, DLLs
// loaded by name come from the system directory only and standard error is
// binary; on POSIX, a closed standard output raises no SIGPIPE. A setting
// that cannot be made ends the process with a log line.
void PrepareProcess();

}  // namespace startup
