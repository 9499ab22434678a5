#include "paths/paths.h"

#include <chrono>

#include "base/file.h"
#include "base/format.h"
#include "paths/filepath_internal.h"
#include "paths/migrate_internal.h"
#include "paths/platform_internal.h"
#include "paths/statedir_internal.h"
#include "util/winutil/owner.h"

namespace paths {

const base::ErrorIdentity kErrStateLink{"state path is a link"};
const base::ErrorIdentity kErrUntrustedOwner{"state path has an untrusted owner"};
const base::ErrorIdentity kErrStateMovedAside{"untrusted state directory moved aside"};
const base::ErrorIdentity kErrMoveAsideFailed{"untrusted state directory could not be moved aside"};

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

bool isSeparator(const PathStyle& style, char c) { return c == style.separator || c == '/'; }

bool isRooted(const PathStyle& style, std::string_view p) {
  return volumeLength(style, p) > 0 || (!p.empty() && isSeparator(style, p[0]));
}

char foldCase(const PathStyle& style, char c) {
  if (style.windows && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

// Whether `dir` lies strictly below `root`; Windows names ignore case.
bool below(const PathStyle& style, std::string_view root, std::string_view dir) {
  size_t n = root.size();
  if (dir.size() <= n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (foldCase(style, root[i]) != foldCase(style, dir[i])) return false;
  }
  return isSeparator(style, root[n - 1]) || isSeparator(style, dir[n]);
}

std::vector<std::string> elementsOf(const PathStyle& style, std::string_view rest) {
  std::vector<std::string> elems;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !isSeparator(style, rest[end])) ++end;
    if (end > start) elems.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return elems;
}

std::string lowered(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

bool isStateDirName(const std::string& name) { return lowered(name) == "tessel"; }

// The product's own folders below ProgramData, "Lumenfield" and its "Tessel":
// nobody else has a claim on them, so a privileged run may repair them.
bool isProductWalk(const StateDirWalk& walk, const std::string& root) {
  const std::string anchor = root.empty() ? "." : cleanPath(hostStyle(), root);
  if (walk.anchor != anchor || walk.elems.empty() || walk.elems.size() > 2) return false;
  return lowered(walk.elems[0]) == "lumenfield" && (walk.elems.size() == 1 || isStateDirName(walk.elems[1]));
}

}  // namespace

StateDirWalk planStateDir(const PathStyle& style, std::string_view root_in, std::string_view dir_in) {
  const std::string dir = cleanPath(style, dir_in);
  const std::string root = root_in.empty() ? "" : cleanPath(style, root_in);
  if (!root.empty() && below(style, root, dir)) {
    size_t skip = isSeparator(style, root.back()) ? root.size() : root.size() + 1;
    return {root, elementsOf(style, std::string_view(dir).substr(skip))};
  }
  // ProgramData unset: the state paths are relative to the working directory.
  if (root.empty() && !isRooted(style, dir)) {
    std::vector<std::string> elems = elementsOf(style, dir);
    if (!elems.empty() && elems[0] != "." && elems[0] != "..") return {".", std::move(elems)};
  }
  std::string parent = dirName(style, dir);
  std::string last = baseName(style, dir);
  if (parent == dir || last == "." || last == "..") return {dir, {}};
  return {parent, {last}};
}

base::Result<void> checkOpened(const std::string& path, const base::OpenedFacts& facts, bool want_dir,
                               const OwnerTrust& trust) {
  if (facts.link) return base::Error(path + " is a link", kErrStateLink);
  if (want_dir && facts.kind != base::FileKind::kDirectory) return notDirectoryError(path);
  bool trusted = TRY(trust(facts.owner));
  if (!trusted) return base::Error(path + " is owned by " + facts.owner, kErrUntrustedOwner);
  return {};
}

base::Result<LevelVerdict> judgeLevel(const std::string& path, const base::OpenedFacts& facts, const OwnerTrust& trust,
                                      bool move_aside) {
  if (!move_aside) {
    TRY(checkOpened(path, facts, /*want_dir=*/true, trust));
    return LevelVerdict::kKeep;
  }
  // The owner is asked about once: the answer decides both ways.
  bool trusted = TRY(trust(facts.owner));
  if (!trusted) return LevelVerdict::kMoveAside;
  OwnerTrust answered = [](const std::string&) -> base::Result<bool> { return true; };
  TRY(checkOpened(path, facts, /*want_dir=*/true, answered));
  return LevelVerdict::kKeep;
}

std::string movedAsideName(std::string_view name) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::string(name) + ".untrusted-" +
         std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

base::Error movedAsideError(const std::string& path, const std::string& aside) {
  return base::Error(path + " had an untrusted owner and was moved aside to " + aside, kErrStateMovedAside);
}

std::string ProgramDataPath(std::initializer_list<std::string_view> parts) {
  std::string root = programDataRoot();
  std::string joined = joinPath(hostStyle(), parts);
  return joinPath(hostStyle(), {root, joined});
}

std::string DirOf(std::string_view path) { return dirName(hostStyle(), path); }

std::string BaseOf(std::string_view path) { return baseName(hostStyle(), path); }

std::string JoinPath(std::string_view dir, std::string_view name) { return joinPath(hostStyle(), {dir, name}); }

std::string DefaultTailscaledStateFile() { return ProgramDataPath({"Lumenfield", "Tessel", "server-state.conf"}); }

namespace {

base::Result<void> mkStateDir(const std::string& dir, std::intptr_t* held) {
  const std::string root = programDataRoot();
  StateDirWalk walk = planStateDir(hostStyle(), root, dir);
  // The anchor is taken as it is named: ProgramData itself, or the caller's
  // own choice of parent.
  TRY(mkdirAll(walk.anchor));
  // Other directories, the Tailscale service's among them, get no access rule.
  bool rule = !walk.elems.empty() && isStateDirName(walk.elems.back());
  bool move_aside = isProductWalk(walk, root) && TRY(winutil::RunsPrivileged());
  return walkStateDir(walk, rule, winutil::IsTrustedOwner, move_aside, held);
}

}  // namespace

base::Result<void> MkStateDir(const std::string& dir) { return mkStateDir(dir, nullptr); }

base::Result<std::shared_ptr<const StateDir>> StateDir::Open(const std::string& dir) {
  std::intptr_t held = 0;
  TRY(mkStateDir(dir, &held));
  return std::shared_ptr<const StateDir>(new StateDir(dir, held));
}

StateDir::~StateDir() { closeDir(handle_); }

base::Result<void> StateDir::Holds(const std::string& path, std::intptr_t file) const {
  if (TRY(isEntryOf(handle_, BaseOf(path), file))) return {};
  return base::Error(path + " does not lie in the state directory " + path_ + " that was checked", kErrStateLink);
}

base::Result<base::Bytes> ReadStateFile(const std::string& path) {
  return base::ReadFileChecked(path, [&](const base::OpenedFacts& facts) {
    return checkOpened(path, facts, /*want_dir=*/false, winutil::IsTrustedOwner);
  });
}

MigrationSteps RealMigrationSteps() {
  return {
      .stat = base::Stat,
      .read = base::ReadFile,
      .mkStateDir = MkStateDir,
      .write = base::WriteFilePlain,
      .remove = base::RemoveFile,
  };
}

std::string tryConfigFileMigration(const MigrationSteps& steps, const base::Logf& logf, const std::string& old_path,
                                   const std::string& new_path) {
  auto found = steps.stat(new_path);
  if (found) return new_path;
  if (!found.error().Is(base::kErrNotExist)) {
    logf(base::Format("TryConfigFileMigration failed; new file: %v", found.error()));
    return new_path;
  }
  auto contents = steps.read(old_path);
  if (!contents) return new_path;
  if (auto r = steps.mkStateDir(DirOf(new_path)); !r) {
    logf(base::Format("TryConfigFileMigration failed; MkStateDir: %v", r.error()));
    return old_path;
  }
  auto written = steps.write(new_path, *contents, 0600);
  if (written) {
    logf(base::Format("TryConfigFileMigration: successfully migrated: from %v to %v", old_path, new_path));
    return new_path;
  }
  if (auto removed = steps.remove(new_path); !removed) {
    logf(base::Format("TryConfigFileMigration failed; write newFile no cleanup: %v, remove err: %v", written.error(),
                      removed.error()));
  } else {
    logf(base::Format("TryConfigFileMigration failed; write newFile: %v", written.error()));
  }
  return old_path;
}

std::string TryConfigFileMigration(const base::Logf& logf, const std::string& old_path, const std::string& new_path) {
  return tryConfigFileMigration(RealMigrationSteps(), logf, old_path, new_path);
}

}  // namespace paths
