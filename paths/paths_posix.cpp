#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_posix.h"
#include "envknob/getenv.h"
#include "paths/filepath.h"
#include "paths/paths.h"
#include "paths/platform.h"

namespace paths {
namespace {

class ownedFd {
 public:
  explicit ownedFd(int fd) : fd_(fd) {}
  ~ownedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ownedFd(const ownedFd&) = delete;
  ownedFd& operator=(const ownedFd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens the directory `name` under `parent` without following a link; a link
// or something else in its place is refused through checkOpened.
base::Result<int> openChild(int parent, const std::string& name, const std::string& path, const OwnerTrust& trust) {
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  int err = errno;
  struct stat st;
  if ((err == ELOOP || err == ENOTDIR) && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    TRY(checkOpened(path, base::FactsFromStat(st), /*want_dir=*/true, trust));
  }
  return base::Error::FromErrno(err, "open " + path);
}

}  // namespace

const PathStyle& hostStyle() { return kPosixStyle; }

// The variable is never set on a POSIX system in practice; tests set it.
std::string programDataRoot() {
  std::string root = envknob::LookupEnv("ProgramData");
  return root.empty() ? "/var/lib" : root;
}

std::string LegacyStateFilePath() { return ""; }

base::Result<void> mkdirOne(const std::string& dir) {
  // The kernel would cut the path at a zero byte.
  if (dir.find('\0') != std::string::npos) return base::Error::FromErrno(EINVAL, "mkdir " + dir);
  if (::mkdir(dir.c_str(), 0700) != 0) return base::Error::FromErrno(errno, "mkdir " + dir);
  return {};
}

base::Error notDirectoryError(const std::string& path) { return base::Error::FromErrno(ENOTDIR, "mkdir " + path); }

// Each level is reached from the descriptor of the one above, so a checked
// directory cannot be swapped for a link while the walk goes on. The state
// directory is owned by whoever runs the service, and private to it.
base::Result<void> walkStateDir(const StateDirWalk& walk, bool rule, const OwnerTrust& trust, bool move_aside) {
  (void)move_aside;
  ownedFd dir(::open(walk.anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return base::Error::FromErrno(errno, "open " + walk.anchor);
  std::string path = walk.anchor;
  for (const std::string& name : walk.elems) {
    path = joinPath(kPosixStyle, {path, name});
    // The kernel would cut the name at a zero byte.
    if (name.find('\0') != std::string::npos) return base::Error::FromErrno(EINVAL, "mkdir " + path);
    if (::mkdirat(dir.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
      return base::Error::FromErrno(errno, "mkdir " + path);
    }
    int child = TRY(openChild(dir.get(), name, path, trust));
    dir.reset(child);
    base::OpenedFacts facts = TRY(base::FactsOfFd(dir.get(), path));
    TRY(checkOpened(path, facts, /*want_dir=*/true, trust));
  }
  if (!rule) return {};
  if (::fchown(dir.get(), ::geteuid(), ::getegid()) != 0) return base::Error::FromErrno(errno, "chown " + path);
  if (::fchmod(dir.get(), 0700) != 0) return base::Error::FromErrno(errno, "chmod " + path);
  return {};
}

}  // namespace paths
