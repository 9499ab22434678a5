#pragma once

// Whole-file replacement that readers never see half done: the new content
// goes to a fresh temporary file in the target's directory, is flushed to
// stable storage, and is then moved over the target in one step. After a
// crash the target holds the old content or the new, whole; a temporary file
// may be left behind only when the process died before it could remove it.

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace atomicfile {

// Replaces the whole content of `path` with `data`. `mode` applies to new
// files on POSIX; on Windows the file gets its directory's access rules.
base::Result<void> WriteFile(const std::string& path, std::span<const uint8_t> data, uint32_t mode);

// Moves the finished file `tmp_path` over `target_path` atomically.
base::Result<void> Rename(const std::string& tmp_path, const std::string& target_path);

}  // namespace atomicfile
