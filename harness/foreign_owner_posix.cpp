#include <unistd.h>

#include <cerrno>

#include "harness/foreign_owner.h"

namespace harness {

base::Result<void> GiveToAnotherUser(const std::string& path) {
  // The overflow ids stand for "nobody" on Linux.
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  if (::lchown(path.c_str(), kNobody, kNogroup) != 0) return base::Error::FromErrno(errno, "lchown " + path);
  return {};
}

}  // namespace harness
