#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdio.h>

#include "base/file_posix.h"
#include "envknob/getenv.h"
#include "paths/filepath_internal.h"
#include "paths/paths.h"
#include "paths/platform_internal.h"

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
  void release() { fd_ = -1; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

constexpr int kMaxMoves = 2;

// Which file a level was, so that only the one judged is moved.
struct fileID {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const fileID&, const fileID&) = default;
};

fileID idOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// A level opened, or the file to move aside instead.
struct openedLevel {
  std::optional<int> fd;
  fileID aside;
};

// Opens the directory `name` under `parent` without following a link; the
// facts of whatever is there (a link, a file, a directory) go to judgeLevel,
// which may send it aside.
base::Result<openedLevel> openLevel(int parent, const std::string& name, const std::string& path,
                                    const OwnerTrust& trust, bool move_aside) {
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd >= 0) {
    ownedFd opened(fd);
    base::OpenedFacts facts = TRY(base::FactsOfFd(fd, path));
    if (TRY(judgeLevel(path, facts, trust, move_aside)) == LevelVerdict::kMoveAside) {
      if (::fstat(fd, &st) != 0) return base::Error::FromErrno(errno, "stat " + path);
      return openedLevel{std::nullopt, idOf(st)};
    }
    int kept = opened.get();
    opened.release();
    return openedLevel{kept, {}};
  }
  int err = errno;
  if ((err == ELOOP || err == ENOTDIR) && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (TRY(judgeLevel(path, base::FactsFromStat(st), trust, move_aside)) == LevelVerdict::kMoveAside) {
      return openedLevel{std::nullopt, idOf(st)};
    }
  }
  return base::Error::FromErrno(err, "open " + path);
}

// Renames `name` within `parent` to `aside`, never replacing anything, and
// tells whether the file judged is what went. A level another run moved
// meanwhile is already out of the way; one that it made afresh meanwhile is
// put back.
base::Result<bool> moveAside(int parent, const std::string& name, const std::string& aside, const std::string& path,
                             const fileID& judged) {
  if (::renameat2(parent, name.c_str(), parent, aside.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == ENOENT) return false;
    return base::Error::FromErrno(errno, "rename " + path, &kErrMoveAsideFailed);
  }
  struct stat st;
  if (::fstatat(parent, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && idOf(st) == judged) return true;
  (void)::renameat2(parent, aside.c_str(), parent, name.c_str(), RENAME_NOREPLACE);
  return false;
}

base::Result<void> makeLevel(int parent, const std::string& name, const std::string& path) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Error::FromErrno(errno, "mkdir " + path);
  }
  return {};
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
base::Result<void> walkStateDir(const StateDirWalk& walk, bool rule, const OwnerTrust& trust, bool move_aside,
                                std::intptr_t* held) {
  ownedFd dir(::open(walk.anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return base::Error::FromErrno(errno, "open " + walk.anchor);
  std::string path = walk.anchor;
  std::optional<base::Error> moved;
  for (const std::string& name : walk.elems) {
    path = joinPath(kPosixStyle, {path, name});
    // The kernel would cut the name at a zero byte.
    if (name.find('\0') != std::string::npos) return base::Error::FromErrno(EINVAL, "mkdir " + path);
    // Nothing in a place moved aside is opened or read.
    for (int moves = 0;; ++moves) {
      TRY(makeLevel(dir.get(), name, path));
      openedLevel level = TRY(openLevel(dir.get(), name, path, trust, move_aside));
      if (level.fd) {
        dir.reset(*level.fd);
        break;
      }
      // Someone who makes the level again as fast as it is moved is refused.
      if (moves == kMaxMoves) return base::Error(path + " keeps an untrusted owner", kErrUntrustedOwner);
      std::string aside = movedAsideName(name);
      if (TRY(moveAside(dir.get(), name, aside, path, level.aside)) && !moved) {
        moved = movedAsideError(path, joinPath(kPosixStyle, {dirName(kPosixStyle, path), aside}));
      }
    }
  }
  if (rule) {
    if (::fchown(dir.get(), ::geteuid(), ::getegid()) != 0) return base::Error::FromErrno(errno, "chown " + path);
    if (::fchmod(dir.get(), 0700) != 0) return base::Error::FromErrno(errno, "chmod " + path);
  }
  if (moved) return *moved;
  if (held != nullptr) {
    *held = dir.get();
    dir.release();
  }
  return {};
}

void closeDir(std::intptr_t dir) { ::close(static_cast<int>(dir)); }

base::Result<bool> isEntryOf(std::intptr_t dir, const std::string& name, std::intptr_t file) {
  struct stat entry, opened;
  if (name.find('\0') != std::string::npos) return false;
  if (::fstatat(static_cast<int>(dir), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return base::Error::FromErrno(errno, "stat " + name);
  }
  if (::fstat(static_cast<int>(file), &opened) != 0) return base::Error::FromErrno(errno, "stat " + name);
  return entry.st_dev == opened.st_dev && entry.st_ino == opened.st_ino;
}

}  // namespace paths
