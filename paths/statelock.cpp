#include "paths/statelock.h"

#include <thread>

#include "paths/paths.h"
#include "paths/statelock_internal.h"
#include "util/winutil/owner.h"

namespace paths {

const base::ErrorIdentity kErrLockTimeout{"state file lock not free in time"};
const base::ErrorIdentity kErrLockNotAFile{"state file lock is not a regular file"};

LockClock realLockClock() {
  return {
      .now = [] { return std::chrono::steady_clock::now(); },
      .pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
}

base::Result<void> waitForLock(StateLock::File& file, const std::string& path, LockKind kind,
                               std::chrono::milliseconds bound, const LockClock& clock) {
  const auto start = clock.now();
  while (true) {
    if (TRY(file.TryLock(kind))) return {};
    if (clock.now() - start >= bound) {
      return base::Error("lock " + path + ": still held by another run after " + std::to_string(bound.count()) + " ms",
                         kErrLockTimeout);
    }
    clock.pause(kStateLockPause);
  }
}

base::Result<void> checkLockFile(const std::string& path, const base::OpenedFacts& facts, const OwnerTrust& trust) {
  if (facts.link) return base::Error(path + " is a link", kErrStateLink);
  if (facts.kind != base::FileKind::kRegular) return base::Error(path + " is not a regular file", kErrLockNotAFile);
  return checkOpened(path, facts, /*want_dir=*/false, trust);
}

base::Result<StateLock> takeStateLock(const std::string& path, LockKind kind, std::chrono::milliseconds bound,
                                      const LockClock& clock, const OwnerTrust& trust) {
  const bool exclusive = kind == LockKind::kExclusive;
  if (exclusive) TRY(MkStateDir(DirOf(path)));
  auto opened = openLockFile(path, /*create=*/exclusive, trust);
  // A reader moves nothing aside: a lock file it cannot trust or even open
  // (one planted with a list that shuts administrators out, say), which
  // whoever planted it could hold for ever, is one it reads without.
  if (!opened && !exclusive) return StateLock(nullptr);
  std::unique_ptr<StateLock::File> file = TRY(std::move(opened));
  if (file == nullptr) return StateLock(nullptr);
  TRY(waitForLock(*file, path, kind, bound, clock));
  return StateLock(std::move(file));
}

base::Result<StateLock> StateLock::Exclusive(const std::string& lock_path) {
  return takeStateLock(lock_path, LockKind::kExclusive, kStateLockWait, realLockClock(), winutil::IsTrustedOwner);
}

base::Result<StateLock> StateLock::Shared(const std::string& lock_path) {
  return takeStateLock(lock_path, LockKind::kShared, kStateLockWait, realLockClock(), winutil::IsTrustedOwner);
}

}  // namespace paths
