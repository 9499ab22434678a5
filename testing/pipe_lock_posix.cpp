#include "testing/pipe_lock.h"

namespace testing {

base::Result<std::unique_ptr<PipeLock>> LockPipes(base::Deadline) { return std::make_unique<PipeLock>(); }

}  // namespace testing
