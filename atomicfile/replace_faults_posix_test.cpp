#include "atomicfile/replace_faults_test.h"

namespace atomicfile {

// rename(2) either moves the new file in or leaves both names as they were.
std::vector<StrandingFailure> StrandingReplaceFailures() { return {}; }

}  // namespace atomicfile
