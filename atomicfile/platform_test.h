#pragma once

// Test only: what the platform under the tests is known to do differently.

#include <string_view>

namespace atomicfile {

// True where the system's replace can take the old file away before it moves
// the new one in, so that a process killed in between leaves no target, only
// the new content whole under its temporary name. ReplaceFileW can (its
// ERROR_UNABLE_TO_MOVE_REPLACEMENT leaves exactly that), and Wine's does it
// on every call; rename(2) cannot.
bool ReplaceCanLeaveNoTarget();

// True for a file that the system's replace itself made and may leave behind
// when it fails or is killed (Wine's "rf*.tmp").
bool IsSystemReplaceLeftover(std::string_view name);

// True where replaces that run at the same time can fail against each other
// even after the retries. Wine's ReplaceFileW moves the target aside, so a
// concurrent one finds it gone or held open; what ReplaceFileW does on
// Windows is not documented, so failures are accepted and counted there too.
bool ConcurrentReplacesCanFail();

}  // namespace atomicfile
