#pragma once

#include <memory>

#include "base/deadline.h"
#include "base/result.h"

namespace harness {

// Held while a simulator serves the fixed pipe names. On Windows those names
// are shared by every process of a Wine prefix (or a machine), so
// simulator-based tests take turns even when a runner starts them in
// parallel; elsewhere each simulator has sockets of its own and the lock is
// free. Release it on the thread that took it.
class PipeLock {
 public:
  virtual ~PipeLock() = default;
};

base::Result<std::unique_ptr<PipeLock>> LockPipes(base::Deadline deadline);

}  // namespace harness
