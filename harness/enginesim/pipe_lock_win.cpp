#include <windows.h>

#include <chrono>

#include "base/syserror.h"
#include "harness/enginesim/pipe_lock.h"

namespace harness {

namespace {

class MutexLock : public PipeLock {
 public:
  explicit MutexLock(HANDLE m) : m_(m) {}
  ~MutexLock() override {
    ReleaseMutex(m_);
    CloseHandle(m_);
  }

 private:
  HANDLE m_;
};

}  // namespace

base::Result<std::unique_ptr<PipeLock>> LockPipes(base::Deadline deadline) {
  HANDLE m = CreateMutexW(nullptr, FALSE, L"Local\\tessel-engine-sim-pipes");
  if (m == nullptr) return base::Error::FromWindowsError(GetLastError(), "create the pipe lock");
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline.Remaining()).count();
  DWORD r = WaitForSingleObject(m, ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms));
  // An abandoned lock belonged to a test that died; the pipes are free again.
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return std::unique_ptr<PipeLock>(new MutexLock(m));
  DWORD err = GetLastError();
  CloseHandle(m);
  if (r == WAIT_TIMEOUT) return base::Error("another simulator kept the pipes until the deadline");
  return base::Error::FromWindowsError(err, "wait for the pipe lock");
}

}  // namespace harness
