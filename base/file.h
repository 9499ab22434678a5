#pragma once

// Whole-file reads and plain (non-atomic) writes on UTF-8 paths. Windows paths
// go through the wide-character API, so any name the file system holds works.

#include <cstdint>
#include <span>
#include <string>

#include "base/encoding.h"
#include "base/error.h"
#include "base/result.h"

namespace base {

// Identity of the error that a missing file or directory gives, whatever the
// platform's own code (ENOENT, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND).
extern const ErrorIdentity kErrNotExist;

enum class FileKind { kRegular, kDirectory, kOther };

// What a look-up of a path found; links are followed.
struct FileInfo {
  FileKind kind = FileKind::kOther;
  uint64_t size = 0;
};

// The whole content of the file at `path`.
Result<Bytes> ReadFile(const std::string& path);

// Creates or truncates `path` and writes `data`, with `mode` on POSIX (ignored
// on Windows). Not atomic: a failure can leave a partial file.
Result<void> WriteFilePlain(const std::string& path, std::span<const uint8_t> data, uint32_t mode);

// Looks up `path`; a missing path fails with kErrNotExist.
Result<FileInfo> Stat(const std::string& path);

// Removes the file at `path`; a missing file fails with kErrNotExist.
Result<void> RemoveFile(const std::string& path);

}  // namespace base
