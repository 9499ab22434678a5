#include <windows.h>

#include "base/file_win.h"
#include "base/syserror.h"
#include "paths/statelock_internal.h"

namespace paths {
namespace {

// The lock covers the file's first byte; the file stays empty, and a region
// past the end may be locked.
constexpr DWORD kLockedBytes = 1;

class winLockFile : public StateLock::File {
 public:
  winLockFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  // The system drops a closed handle's locks only in its own time, so a
  // waiting run would see the lock held a little longer.
  ~winLockFile() override {
    if (locked_) {
      OVERLAPPED at = {};
      UnlockFileEx(h_, 0, kLockedBytes, 0, &at);
    }
    CloseHandle(h_);
  }

  base::Result<bool> TryLock(LockKind kind) override {
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    OVERLAPPED at = {};
    if (LockFileEx(h_, flags, 0, kLockedBytes, 0, &at)) {
      locked_ = true;
      return true;
    }
    DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION) return false;
    return base::PathError("lock", path_, base::WindowsCode(err));
  }

 private:
  HANDLE h_;
  std::string path_;
  bool locked_ = false;
};

}  // namespace

base::Result<std::unique_ptr<StateLock::File>> openLockFile(const std::string& path, bool create,
                                                            const OwnerTrust& trust) {
  std::wstring wpath = TRY(base::WidePath("open", path));
  // Read access is what locking needs (and gives READ_CONTROL for the owner);
  // no delete sharing, so that the file cannot be renamed or replaced while
  // a run holds it open.
  HANDLE h =
      CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    base::Error err = base::PathError("open", path, base::WindowsCode(GetLastError()));
    if (!create && err.Is(base::kErrNotExist)) return nullptr;
    return err;
  }
  base::HandleCloser closer(h);
  base::OpenedFacts facts = TRY(base::FactsOfHandle(h, path));
  TRY(checkLockFile(path, facts, trust));
  return std::make_unique<winLockFile>(closer.Release(), path);
}

}  // namespace paths
