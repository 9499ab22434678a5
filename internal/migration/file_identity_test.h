#pragma once

// Which file object a path names and when it was last written, so that tests
// can tell a file left alone from one replaced by identical bytes.

#include <cstdint>
#include <string>

#include "base/result.h"

namespace migration {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  int64_t modified = 0;  // in the platform's finest unit

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

base::Result<FileIdentity> IdentityOf(const std::string& path);

}  // namespace migration
