#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "atomicfile/file_ops.h"
#include "base/file.h"
#include "base/format.h"
#include "base/syserror.h"

namespace atomicfile {
namespace {

// Virus scanners and indexers open freshly written files for a moment, which
// makes a replace fail with one of these. Each leaves both files as they
// were, so trying again is safe.
bool isTransient(const base::Error& err) {
  for (DWORD code :
       {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, ERROR_LOCK_VIOLATION, ERROR_UNABLE_TO_REMOVE_REPLACED}) {
    if (base::IsSystemError(err, base::WindowsCode(code))) return true;
  }
  return false;
}

// Scanners and backup agents can hold a file for a second or more: the
// pauses double from 10 ms up to 250 ms and stop at 2 s in all.
base::Result<void> withRetry(FileOps& ops, const std::function<base::Result<void>()>& step) {
  using std::chrono::milliseconds;
  constexpr milliseconds kFirstPause{10}, kLongestPause{250}, kAllPauses{2000};
  milliseconds pause = kFirstPause;
  milliseconds paused{0};
  for (;;) {
    auto r = step();
    if (r || paused >= kAllPauses || !isTransient(r.error())) return r;
    pause = std::min(pause, kAllPauses - paused);
    ops.Pause(pause);
    paused += pause;
    pause = std::min(pause * 2, kLongestPause);
  }
}

// ReplaceFileW cannot write through, and the move's write-through covers
// only a move done as a copy: the file now under the target's name is
// flushed before the write counts as done. A scanner may hold it as it held
// the replace. A failure leaves the new content in place.
base::Result<void> flushTarget(FileOps& ops, const std::string& target_path) {
  auto flushed = withRetry(ops, [&] { return ops.FlushExisting(target_path); });
  if (flushed) return {};
  return base::Error::Wrap(
      base::Format("%s holds the new content, but flushing it to disk failed (writing it again is safe): %s",
                   target_path, flushed.error().Message()),
      flushed.error(), kErrTargetNotFlushed);
}

base::Result<void> moveIn(FileOps& ops, const std::string& tmp_path, const std::string& target_path) {
  return withRetry(ops, [&] { return ops.Move(tmp_path, target_path); });
}

}  // namespace

base::Result<void> RenameWith(FileOps& ops, const std::string& tmp_path, const std::string& target_path) {
  auto replaced = withRetry(ops, [&] { return ops.Replace(tmp_path, target_path); });
  if (replaced) return flushTarget(ops, target_path);
  const base::Error& err = replaced.error();
  if (base::IsSystemError(err, base::WindowsCode(ERROR_FILE_NOT_FOUND))) {
    TRY(moveIn(ops, tmp_path, target_path));
    return flushTarget(ops, target_path);
  }
  // The old file is gone from the target's name (deleted, or renamed to a
  // name the system does not tell) and the new content exists only under the
  // temporary name: finish the move, or keep that file while no other writer
  // has put a target in place.
  if (base::IsSystemError(err, base::WindowsCode(ERROR_UNABLE_TO_MOVE_REPLACEMENT)) ||
      base::IsSystemError(err, base::WindowsCode(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2))) {
    auto moved = moveIn(ops, tmp_path, target_path);
    if (moved) return flushTarget(ops, target_path);
    if (base::Stat(target_path)) return moved;
    return base::Error::Wrap(base::Format("%s was removed but its new content is left in %s: %s", target_path, tmp_path,
                                          moved.error().Message()),
                             moved.error(), kErrReplacementStranded);
  }
  return replaced;
}

}  // namespace atomicfile
