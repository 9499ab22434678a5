#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_posix.h"
#include "paths/filepath_internal.h"
#include "paths/paths.h"
#include "paths/statelock_internal.h"

namespace paths {
namespace {

// flock rather than fcntl locks: those belong to the process, so closing any
// other descriptor of the same file (a second store, a test) would drop them.
class posixLockFile : public StateLock::File {
 public:
  posixLockFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~posixLockFile() override { ::close(fd_); }

  base::Result<bool> TryLock(LockKind kind) override {
    const int op = (kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(fd_, op) != 0) {
      if (errno == EWOULDBLOCK) return false;
      if (errno != EINTR) return base::Error::FromErrno(errno, "lock " + path_);
    }
    return true;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

base::Result<std::unique_ptr<StateLock::File>> openLockFile(const std::string& path, bool create,
                                                            const OwnerTrust& trust) {
  const std::string dir = DirOf(path);
  const std::string name = baseName(kPosixStyle, path);
  // The kernel would cut the path at a zero byte.
  if (path.find('\0') != std::string::npos) return base::Error::FromErrno(EINVAL, "open " + path);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    if (errno == ENOENT && !create) return nullptr;
    return base::Error::FromErrno(errno, "open " + dir);
  }
  base::FdCloser dir_closer(dfd);
  // Non-blocking, so that a fifo planted at the name cannot hold the run.
  const int flags = (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::openat(dfd, name.c_str(), flags, 0600);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT && !create) return nullptr;
    struct stat st;
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      TRY(checkLockFile(path, base::FactsFromStat(st), trust));
    }
    return base::Error::FromErrno(err, "open " + path);
  }
  base::FdCloser closer(fd);
  base::OpenedFacts facts = TRY(base::FactsOfFd(fd, path));
  TRY(checkLockFile(path, facts, trust));
  return std::make_unique<posixLockFile>(closer.Release(), path);
}

}  // namespace paths
