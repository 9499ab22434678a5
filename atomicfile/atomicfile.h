#pragma once

// Whole-file replacement that readers never see half done: the new content
// goes to a fresh temporary file in the target's directory, is flushed to
// stable storage, and is then moved over the target in one step, whose
// result is made durable too (the directory synced on POSIX, the file in
// place flushed on Windows) before the write succeeds. After a crash the
// target holds the old content or the new, whole; on Windows it may instead
// be missing, when the crash stopped the system's replace between taking
// the old file away and moving the new one in, which then lies whole under
// its temporary name. A temporary file is left behind only when the process
// died before it could remove it, or when the system's replace took the
// target away and the new content could not be moved in (the error names
// the file).

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"

namespace atomicfile {

// Replaces the whole content of `path` with `data`. `mode` applies to new
// files on POSIX; on Windows the file gets its directory's access rules.
base::Result<void> WriteFile(const std::string& path, std::span<const uint8_t> data, uint32_t mode);

// Asked about the temporary file (its path, and its descriptor or handle)
// right after it was created, before anything is written to it; an error
// abandons the write, removing the file.
using CreatedCheck = std::function<base::Result<void>(const std::string& tmp_path, std::intptr_t file)>;

// WriteFile, with `check` asked about the temporary file.
base::Result<void> WriteFile(const std::string& path, std::span<const uint8_t> data, uint32_t mode,
                             const CreatedCheck& check);

// Moves the finished file `tmp_path` over `target_path` atomically.
base::Result<void> Rename(const std::string& tmp_path, const std::string& target_path);

}  // namespace atomicfile
