#include "harness/enginesim/pipe_lock.h"

namespace harness {

base::Result<std::unique_ptr<PipeLock>> LockPipes(base::Deadline) { return std::make_unique<PipeLock>(); }

}  // namespace harness
