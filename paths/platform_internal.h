#pragma once

// Internal: the platform pieces under the state locations and the
// state-directory rule.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "paths/statedir_internal.h"

namespace paths {

// Where ProgramData lies: the variable's value, or this platform's default
// when it is unset or empty ("" for none).
std::string programDataRoot();

// Creates one directory (mode 0700 on POSIX) whose parent exists.
base::Result<void> mkdirOne(const std::string& dir);

// The error for a path that should be a directory and is something else.
base::Error notDirectoryError(const std::string& path);

// Goes down `walk` from its anchor, creating each missing directory and
// checking each one on its open handle with checkOpened, without following
// links and without letting a checked directory be swapped meanwhile; the
// last one gets the product's access rule when `rule`. With `move_aside`, a
// level that judgeLevel sends aside is renamed within its parent without
// being followed or read, created afresh, and the walk goes on to the end,
// then fails with movedAsideError.
// When `held` is given, a successful walk hands over the open last level
// (closed with closeDir) instead of closing it.
base::Result<void> walkStateDir(const StateDirWalk& walk, bool rule, const OwnerTrust& trust, bool move_aside,
                                std::intptr_t* held = nullptr);

void closeDir(std::intptr_t dir);

// Whether `file` is the entry `name` of the open directory `dir`, by file
// identity, the entry looked up without following a link.
base::Result<bool> isEntryOf(std::intptr_t dir, const std::string& name, std::intptr_t file);

}  // namespace paths
