#include <windows.h>

#include "atomicfile/replace_faults_test.h"
#include "base/syserror.h"

namespace atomicfile {

// ReplaceFileW without a backup name: with the first code the old file is
// deleted, with the second it is renamed to a name of the system's choosing.
std::vector<StrandingFailure> StrandingReplaceFailures() {
  return {
      {"replacement not moved, target deleted", base::Error::FromWindowsError(ERROR_UNABLE_TO_MOVE_REPLACEMENT), false},
      {"replacement not moved, target renamed", base::Error::FromWindowsError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2),
       true},
  };
}

}  // namespace atomicfile
