#include "atomicfile/file_ops.h"

namespace atomicfile {
namespace {

std::string parentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// The file was flushed before it got here; syncing the directory afterwards
// makes the new name itself survive a power loss.
base::Result<void> RenameWith(FileOps& ops, const std::string& tmp_path, const std::string& target_path) {
  TRY(ops.Replace(tmp_path, target_path));
  return ops.SyncDir(parentDir(target_path));
}

}  // namespace atomicfile
