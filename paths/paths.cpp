#include "paths/paths.h"

#include "base/file.h"
#include "base/format.h"
#include "paths/filepath.h"
#include "paths/migrate.h"
#include "paths/platform.h"

namespace paths {

const base::ErrorIdentity kErrStateLink{"state path is a link"};
const base::ErrorIdentity kErrUntrustedOwner{"state path has an untrusted owner"};

namespace {

// Creates `dir` and its missing parents; an existing directory is fine.
base::Result<void> mkdirAll(const std::string& dir) {
  if (auto info = base::Stat(dir)) {
    if (info->kind == base::FileKind::kDirectory) return {};
    return notDirectoryError(dir);
  }
  const PathStyle& style = hostStyle();
  size_t vol = volumeLength(style, dir);
  size_t end = dir.size();
  while (end > vol && (dir[end - 1] == style.separator || dir[end - 1] == '/')) --end;
  size_t start = end;
  while (start > vol && dir[start - 1] != style.separator && dir[start - 1] != '/') --start;
  if (start > vol + 1) TRY(mkdirAll(dir.substr(0, start - 1)));
  auto made = mkdirOne(dir);
  if (made) return {};
  // Someone else may have made it meanwhile.
  if (auto info = base::Stat(dir); info && info->kind == base::FileKind::kDirectory) return {};
  return made;
}

bool isStateDirName(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name == "tessel";
}

base::Result<void> ensureStateDirPerms(const std::string& dir) {
  base::FileInfo info = TRY(base::Stat(dir));
  if (info.kind != base::FileKind::kDirectory) return invalidArgumentError();
  // Other directories, the Tailscale service's among them, are not touched.
  if (!isStateDirName(baseName(hostStyle(), dir))) return {};
  return applyStateDirRule(dir);
}

}  // namespace

std::string ProgramDataPath(std::initializer_list<std::string_view> parts) {
  std::string root = programDataRoot();
  std::string joined = joinPath(hostStyle(), parts);
  return joinPath(hostStyle(), {root, joined});
}

std::string DefaultTailscaledStateFile() {
  return ProgramDataPath({"Lumenfield", "Tessel", "server-state.conf"});
}

base::Result<void> MkStateDir(const std::string& dir) {
  TRY(mkdirAll(dir));
  return ensureStateDirPerms(dir);
}

base::Result<base::Bytes> ReadStateFile(const std::string& path) { return base::ReadFile(path); }

MigrationSteps RealMigrationSteps() {
  return {
      .stat = base::Stat,
      .read = base::ReadFile,
      .mkStateDir = MkStateDir,
      .write = base::WriteFilePlain,
      .remove = base::RemoveFile,
  };
}

std::string tryConfigFileMigration(const MigrationSteps& steps, const base::Logf& logf,
                                   const std::string& old_path, const std::string& new_path) {
  auto found = steps.stat(new_path);
  if (found) return new_path;
  if (!found.error().Is(base::kErrNotExist)) {
    logf(base::Format("TryConfigFileMigration failed; new file: %v", found.error()));
    return new_path;
  }
  auto contents = steps.read(old_path);
  if (!contents) return new_path;
  if (auto r = steps.mkStateDir(dirName(hostStyle(), new_path)); !r) {
    logf(base::Format("TryConfigFileMigration failed; MkStateDir: %v", r.error()));
    return old_path;
  }
  auto written = steps.write(new_path, *contents, 0600);
  if (written) {
    logf(base::Format("TryConfigFileMigration: successfully migrated: from %v to %v", old_path,
                      new_path));
    return new_path;
  }
  if (auto removed = steps.remove(new_path); !removed) {
    logf(base::Format("TryConfigFileMigration failed; write newFile no cleanup: %v, remove err: %v",
                      written.error(), removed.error()));
  } else {
    logf(base::Format("TryConfigFileMigration failed; write newFile: %v", written.error()));
  }
  return old_path;
}

std::string TryConfigFileMigration(const base::Logf& logf, const std::string& old_path,
                                   const std::string& new_path) {
  return tryConfigFileMigration(RealMigrationSteps(), logf, old_path, new_path);
}

}  // namespace paths
