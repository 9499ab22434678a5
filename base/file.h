#pragma once

// Whole-file reads and plain (non-atomic) writes on UTF-8 paths. Windows paths
// go through the wide-character API, so any name the file system holds works.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/error.h"
#include "base/result.h"
#include "base/syserror.h"

namespace base {

// Identity of the error that a missing file or directory gives, whatever the
// platform's own code (ENOENT, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND).
extern const ErrorIdentity kErrNotExist;

// "<op> <path>: <reason>" keeping `code`, marked as kErrNotExist when the
// code says that the path is missing.
Error PathError(std::string_view op, std::string_view path, SystemCode code);

enum class FileKind { kRegular, kDirectory, kOther };

// What a look-up of a path found; links are followed.
struct FileInfo {
  FileKind kind = FileKind::kOther;
  uint64_t size = 0;
};

// What an opened file or directory shows on its own handle.
struct OpenedFacts {
  // A symbolic link, junction or other reparse point, seen without following it.
  bool link = false;
  FileKind kind = FileKind::kOther;
  // The owner's security identifier in string form; on POSIX "S-1-22-1-<uid>".
  std::string owner;
};

using FactsCheck = std::function<Result<void>(const OpenedFacts&)>;

// The whole content of the file at `path`.
Result<Bytes> ReadFile(const std::string& path);

// Like ReadFile, except that a link at the last element is not followed, and
// that `check` sees the facts of the opened file before anything is read; its
// error is returned as it is.
Result<Bytes> ReadFileChecked(const std::string& path, const FactsCheck& check);

// Creates or truncates `path` and writes `data`, with `mode` on POSIX (ignored
// on Windows). Not atomic: a failure can leave a partial file.
Result<void> WriteFilePlain(const std::string& path, std::span<const uint8_t> data, uint32_t mode);

// Looks up `path`; a missing path fails with kErrNotExist.
Result<FileInfo> Stat(const std::string& path);

// Removes the file at `path`; a missing file fails with kErrNotExist.
Result<void> RemoveFile(const std::string& path);

// The names of the entries in the directory `dir`, without "." and "..", in
// no particular order.
Result<std::vector<std::string>> ReadDirNames(const std::string& dir);

}  // namespace base
