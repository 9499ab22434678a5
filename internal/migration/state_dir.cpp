#include "internal/migration/state_dir_internal.h"

#include <optional>
#include <string_view>
#include <vector>

#include "atomicfile/atomicfile.h"
#include "base/file.h"
#include "feature/tpm/sealed_file.h"
#include "internal/migration/migration.h"
#include "internal/migration/raw_object.h"
#include "ipn/store/store.h"
#include "json/json.h"
#include "paths/paths.h"

namespace migration {

const base::ErrorIdentity kErrSeveralStrandedCopies{"several stranded copies of the state file"};

namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "<name>.tmp<digits>", a write's copy, or "<name>.tmp", a form conversion's.
bool isCopyOf(std::string_view entry, std::string_view name) {
  if (!entry.starts_with(name)) return false;
  std::string_view rest = entry.substr(name.size());
  if (!rest.starts_with(".tmp")) return false;
  rest.remove_prefix(4);
  return rest.empty() || allDigits(rest);
}

// The copies above, and a conversion's own write copies, "<name>.tmp.tmp<digits>".
bool isStaleCopyOf(std::string_view entry, const std::string& name) {
  return isCopyOf(entry, name) || isCopyOf(entry, name + ".tmp");
}

// A whole state file of either form: a sealed file's outer record, or a plain
// object of base64 entries with at least one entry.
bool isWholeStateFile(std::string_view text) {
  auto members = ParseRawObject(text);
  if (!members || members->empty()) return false;
  if (members->size() == 3 && members->contains("key") && members->contains("nonce") && members->contains("data")) {
    return tpm::parseEncryptedData("", text).has_value();
  }
  std::map<store::StateKey, store::Value> entries;
  return json::Unmarshal(text, entries).has_value();
}

base::Result<void> tidyProductStateFile(const std::string& path) {
  const std::string dir = paths::DirOf(path);
  const std::string name = paths::BaseOf(path);
  const std::vector<std::string> entries = TRY(base::ReadDirNames(dir));
  std::optional<std::string> adopted;
  auto current = paths::ReadStateFile(path);
  if (!current) {
    if (!current.error().Is(base::kErrNotExist)) return current.error();
    std::vector<std::string> whole;
    for (const std::string& entry : entries) {
      if (!isCopyOf(entry, name)) continue;
      auto copy = paths::ReadStateFile(paths::JoinPath(dir, entry));
      if (copy && isWholeStateFile(base::AsText(*copy))) whole.push_back(entry);
    }
    if (whole.empty()) return current.error();
    if (whole.size() > 1) {
      return base::Error(path + " is missing and " + std::to_string(whole.size()) + " whole copies wait beside it",
                         kErrSeveralStrandedCopies);
    }
    TRY(atomicfile::Rename(paths::JoinPath(dir, whole[0]), path));
    adopted = whole[0];
  } else if (!isWholeStateFile(base::AsText(*current))) {
    // A damaged file fails its own checks; what lies beside it stays.
    return {};
  }
  // No other writer runs: every copy beside the whole file is a dead write's.
  // One that cannot be removed now is tried again by the next run.
  for (const std::string& entry : entries) {
    if (entry != adopted && isStaleCopyOf(entry, name)) (void)base::RemoveFile(paths::JoinPath(dir, entry));
  }
  return {};
}

}  // namespace

base::Result<void> PrepareStateDir(const std::string& path, bool writing) {
  const bool product = path == ProductStateFile();
  // The other service's folder is not this program's to create.
  if (!product) TRY(base::Stat(path));
  TRY(paths::MkStateDir(paths::DirOf(path)));
  if (product && writing) TRY(tidyProductStateFile(path));
  return {};
}

}  // namespace migration
