#include <sys/stat.h>

#include <cerrno>

#include "internal/migration/file_identity_test.h"

namespace migration {

base::Result<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return base::Error::FromErrno(errno, "stat " + path);
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace migration
