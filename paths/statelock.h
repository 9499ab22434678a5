#pragma once

// One lock per state file, so that a run that rewrites a state file and any
// run that reads it never overlap: a reader would otherwise meet the file in
// the middle of its replacement, which Windows does not make atomic.

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace paths {

// The cause when another run held the lock for longer than kStateLockWait.
extern const base::ErrorIdentity kErrLockTimeout;

// The cause when something other than a regular file lies at the lock's name.
extern const base::ErrorIdentity kErrLockNotAFile;

// How long a run waits for the lock. A sealed preparation, the longest holder,
// takes a few seconds even on a slow TPM and with a scanner delaying both of
// its replacements; this leaves room for several of them queued ahead.
inline constexpr std::chrono::seconds kStateLockWait{30};

enum class LockKind { kShared, kExclusive };

// A lock held until the object goes away or the process ends. The lock file
// itself stays, so that every run locks the same file.
class StateLock {
 public:
  // For a run that writes: creates the lock's directory with MkStateDir and
  // the lock file, which must be a regular file (no link) with a trusted
  // owner, and takes it exclusively.
  static base::Result<StateLock> Exclusive(const std::string& lock_path);

  // For a run that only reads: takes the lock file shared. Without a lock
  // file (or its directory) no writer has ever run, and nothing is locked or
  // created.
  static base::Result<StateLock> Shared(const std::string& lock_path);

  // The open lock file of this platform.
  class File {
   public:
    virtual ~File() = default;
    // True when taken, false while another run holds a conflicting lock.
    virtual base::Result<bool> TryLock(LockKind kind) = 0;
  };

  explicit StateLock(std::unique_ptr<File> file) : file_(std::move(file)) {}
  StateLock(StateLock&&) noexcept = default;
  StateLock& operator=(StateLock&&) noexcept = default;
  ~StateLock() = default;

  // False for a shared lock that found no lock file.
  bool Held() const { return file_ != nullptr; }

 private:
  std::unique_ptr<File> file_;
};

}  // namespace paths
