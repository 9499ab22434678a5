#include "cmd/tessel-agent/startup.h"

namespace agent {

void PrepareProcess() {}

}  // namespace agent
