#include <sys/stat.h>

#include <cerrno>

#include "conformance/scratch.h"

namespace conformance {

base::Result<void> MakeDirectoryLikeProgramData(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) return base::Error::FromErrno(errno, "create " + path);
  return {};
}

}  // namespace conformance
