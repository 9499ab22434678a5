#pragma once

// Internal: the clock of the lock's wait, and the platform's lock file.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "paths/statedir_internal.h"
#include "paths/statelock.h"

namespace paths {

// Between two attempts: short against a run that holds the lock for tens of
// milliseconds, long enough for a handful of waiting runs to cost nothing.
inline constexpr std::chrono::milliseconds kStateLockPause{20};

// Where the wait takes its time from, so that a test can run the whole bound
// without waiting for it.
struct LockClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> pause;
};
LockClock realLockClock();

// Tries the lock on `file` until taken or until `bound` has passed since the
// first attempt (at least one attempt), pausing kStateLockPause in between.
base::Result<void> waitForLock(StateLock::File& file, const std::string& path, LockKind kind,
                               std::chrono::milliseconds bound, const LockClock& clock);

// Refuses, on the facts of its open handle, a link (kErrStateLink), anything
// but a regular file (kErrLockNotAFile) and an owner that `trust` does not
// accept (kErrUntrustedOwner).
base::Result<void> checkLockFile(const std::string& path, const base::OpenedFacts& facts, const OwnerTrust& trust);

// Opens the lock file without following a link, creating it when `create`
// (mode 0600 on POSIX), and checks it with checkLockFile. Without `create`, a
// missing file or directory gives null.
base::Result<std::unique_ptr<StateLock::File>> openLockFile(const std::string& path, bool create,
                                                            const OwnerTrust& trust);

// StateLock::Exclusive and Shared with their seams.
base::Result<StateLock> takeStateLock(const std::string& path, LockKind kind, std::chrono::milliseconds bound,
                                      const LockClock& clock, const OwnerTrust& trust);

}  // namespace paths
