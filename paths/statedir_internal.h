#pragma once

// Internal: how MkStateDir walks to a state directory, and the refusals that
// every state directory and state file goes through.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/result.h"
#include "paths/filepath_internal.h"

namespace paths {

// Where the walk to a state directory starts, taken as it is named, and the
// elements below it that are created and checked one by one.
struct StateDirWalk {
  std::string anchor;
  std::vector<std::string> elems;
  friend bool operator==(const StateDirWalk&, const StateDirWalk&) = default;
};

// The walk to `dir` for the ProgramData directory `root` ("" when unset).
// Below the root, the root is the anchor and every element under it is
// walked; with no root, a relative `dir` is walked from the working
// directory. Any other directory (a caller's own, as in tests) is walked from
// its parent, so only the directory itself is checked. A root, a volume or
// "." is its own anchor with nothing to walk.
StateDirWalk planStateDir(const PathStyle& style, std::string_view root, std::string_view dir);

// Whether an owner may own state; see winutil::IsTrustedOwner.
using OwnerTrust = std::function<base::Result<bool>(const std::string& sid)>;

// Refuses, on the facts of its open handle, a link (kErrStateLink), something
// other than a directory when `want_dir` (the platform's not-a-directory
// error) and an owner that `trust` does not accept (kErrUntrustedOwner).
base::Result<void> checkOpened(const std::string& path, const base::OpenedFacts& facts, bool want_dir,
                               const OwnerTrust& trust);

// What the walk does with a level it opened without following links.
enum class LevelVerdict { kKeep, kMoveAside };

// checkOpened for a level of the walk. With `move_aside`, anything in the
// level's place whose owner is proven untrusted (a link, a file, a directory)
// is to be moved aside instead of refused; a link with a trusted owner and an
// owner that cannot be decided are refused all the same.
base::Result<LevelVerdict> judgeLevel(const std::string& path, const base::OpenedFacts& facts, const OwnerTrust& trust,
                                      bool move_aside);

// A fresh name, within the same parent, for a level moved aside:
// "<name>.untrusted-<nanoseconds since 1970>".
std::string movedAsideName(std::string_view name);

// The error a walk ends with after it moved `path` aside as `aside` and
// created the directory afresh.
base::Error movedAsideError(const std::string& path, const std::string& aside);

}  // namespace paths
