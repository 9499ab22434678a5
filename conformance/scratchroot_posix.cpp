#include <filesystem>
#include <system_error>

#include "conformance/names.h"
#include "conformance/scratch.h"
#include "conformance/scratchroot.h"

namespace conformance {

namespace fs = std::filesystem;

namespace {

base::Result<fs::path> Parent() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return base::Error::FromSystem(ec, "the temporary folder");
  return tmp;
}

}  // namespace

base::Result<std::string> MakeScratchRoot() {
  std::string root = (TRY(Parent()) / NewName()).string();
  TRY(MakeDirectoryLikeProgramData(root));
  return root;
}

base::Result<void> RemoveScratchTree(const std::string& path) {
  // remove_all removes a symbolic link itself, never what it points to.
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return base::Error::FromSystem(ec, "remove " + path);
  return {};
}

base::Result<std::vector<std::string>> SweepScratchRoots() {
  fs::path parent = TRY(Parent());
  std::vector<std::string> removed;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(parent, ec)) {
    std::string name = e.path().filename().string();
    if (!name.starts_with(kNamePrefix) || !e.is_directory() || e.is_symlink()) continue;
    TRY(RemoveScratchTree(e.path().string()));
    removed.push_back(e.path().string());
  }
  if (ec) return base::Error::FromSystem(ec, "list " + parent.string());
  return removed;
}

}  // namespace conformance
