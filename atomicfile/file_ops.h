#pragma once

// The primitive file-system steps of an atomic replacement, behind an
// interface so that tests can fail or stop the write at any one of them; the
// state store runs its own writes and replaces on it for the same reason.
// Production code always runs on RealFileOps(); nothing global can swap it.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "atomicfile/atomicfile.h"
#include "base/error.h"
#include "base/result.h"

namespace atomicfile {

// An open file: a POSIX descriptor or a Windows HANDLE.
using FileHandle = std::intptr_t;

// Identity of the error that exclusive creation gives when the name is taken.
extern const base::ErrorIdentity kErrExist;

// Identity of a failed replacement after which the temporary file holds the
// only copy of the new content (the target is already gone), so it must be
// kept.
extern const base::ErrorIdentity kErrReplacementStranded;

// Identity of a write whose new content is in place under the target's name
// but could not be flushed to stable storage afterwards; writing it again is
// safe.
extern const base::ErrorIdentity kErrTargetNotFlushed;

class FileOps {
 public:
  virtual ~FileOps() = default;

  // Creates `path` for writing; fails with kErrExist when it exists already.
  // `mode` applies on POSIX.
  virtual base::Result<FileHandle> CreateExclusive(const std::string& path, uint32_t mode) = 0;
  // Writes all of `data`.
  virtual base::Result<void> Write(FileHandle file, std::span<const uint8_t> data) = 0;
  // Returns once the file's content is on stable storage.
  virtual base::Result<void> Flush(FileHandle file) = 0;
  virtual base::Result<void> Close(FileHandle file) = 0;
  // Puts `from` in the place of `to` in one step: rename(2) on POSIX; on
  // Windows ReplaceFileW, which needs `to` to exist and keeps its identity,
  // attributes and access rules.
  virtual base::Result<void> Replace(const std::string& from, const std::string& to) = 0;
  // Moves `from` to `to`, replacing whatever is there: rename(2) on POSIX,
  // MoveFileExW on Windows.
  virtual base::Result<void> Move(const std::string& from, const std::string& to) = 0;
  virtual base::Result<void> Remove(const std::string& path) = 0;
  // Opens the existing file `path` and returns once its content is on stable
  // storage: for a file that a replace or a move put in place without
  // writing it through.
  virtual base::Result<void> FlushExisting(const std::string& path) = 0;
  // Makes the directory's entries durable; nothing to do on Windows.
  virtual base::Result<void> SyncDir(const std::string& dir) = 0;
  // Waits before a step that failed for a passing reason is tried again.
  virtual void Pause(std::chrono::milliseconds duration) = 0;
};

// The platform's own file system.
FileOps& RealFileOps();

// WriteFile and Rename on the given steps.
base::Result<void> WriteFileWith(FileOps& ops, const std::string& path, std::span<const uint8_t> data, uint32_t mode,
                                 const CreatedCheck& check = nullptr);
base::Result<void> RenameWith(FileOps& ops, const std::string& tmp_path, const std::string& target_path);

}  // namespace atomicfile
