#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "envknob/getenv.h"
#include "paths/filepath.h"
#include "paths/paths.h"
#include "paths/platform.h"

namespace paths {

const PathStyle& hostStyle() { return kPosixStyle; }

// The variable is never set on a POSIX system in practice; tests set it.
std::string programDataRoot() {
  std::string root = envknob::lookupEnv("ProgramData");
  return root.empty() ? "/var/lib" : root;
}

std::string LegacyStateFilePath() { return ""; }

base::Result<void> mkdirOne(const std::string& dir) {
  // The kernel would cut the path at a zero byte.
  if (dir.find('\0') != std::string::npos) return base::Error::FromErrno(EINVAL, "mkdir " + dir);
  if (::mkdir(dir.c_str(), 0700) != 0) return base::Error::FromErrno(errno, "mkdir " + dir);
  return {};
}

base::Error notDirectoryError(const std::string& path) {
  return base::Error::FromErrno(ENOTDIR, "mkdir " + path);
}

base::Error invalidArgumentError() { return base::Error(std::strerror(EINVAL)); }

// Owned by whoever runs the service, and private to it.
base::Result<void> applyStateDirRule(const std::string& dir) {
  if (::chown(dir.c_str(), ::geteuid(), ::getegid()) != 0) {
    return base::Error::FromErrno(errno, "chown " + dir);
  }
  if (::chmod(dir.c_str(), 0700) != 0) return base::Error::FromErrno(errno, "chmod " + dir);
  return {};
}

}  // namespace paths
