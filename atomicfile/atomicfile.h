#pragma once

// Whole-file replacement that readers never see half done.
//
// WriteFile creates "<path>.tmp<random>" exclusively in the target's
// directory, so the final move never crosses file systems and two writers
// never share one; asks the CreatedCheck about it; writes the data, flushes
// it to stable storage and closes it; and only then moves it over the target.
// Any failure up to there removes the temporary file and leaves the target
// as it was.
//
// POSIX: the move is rename(2), followed by an fsync of the target's
// directory. A crash or power loss at any point leaves the target holding
// the old content or the new, whole; once WriteFile has succeeded, the new.
// A failed fsync of the directory fails the write with the new content
// already in place. The old content goes with its last open descriptor.
//
// Windows: the move is ReplaceFileW without a backup file (MoveFileExW when
// there is no target yet), tried again for about two seconds while a scanner
// holds one of the files. The replaced target keeps its identity, attributes
// and access rules. Neither call writes the result through, so the file
// under the target's name is then opened and flushed; the directory gets no
// flush of its own (the system offers none). What a caller can count on:
// - the target holds the old content or the new, whole; or it is missing,
//   with the new content whole under the temporary name. That happens when
//   the system's replace took the old file away and then stopped, killed or
//   failing: a failure is followed by MoveFileExW, and when that fails too
//   and no other writer has put a target in place, the temporary file is
//   kept and the error (kErrReplacementStranded) names it. Nothing here
//   finishes that move later, nor does the state store's open of the path;
//   the migration's writing commands do, for the product's state file.
// - once the new content is in place or kept, the old content is gone:
//   deleted, or renamed by the system's replace to a name it does not tell.
// - a failed flush after the move fails the write (kErrTargetNotFlushed)
//   with the new content in place; writing it again is safe.
//
// Not promised: an order between concurrent writers (the last move wins;
// callers that need one take the state lock), or the removal of a temporary file
// left by a process that died before its move.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"

namespace atomicfile {

// Replaces the whole content of `path` with `data`. On POSIX the file ends
// with `mode` (less the umask), since every write makes a new one; on Windows
// a new file gets its directory's access rules and a replaced one keeps its
// own.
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
