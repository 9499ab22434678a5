#include "ipn/store/store.h"

#include "base/format.h"
#include "ipn/store/store_internal.h"
#include "paths/paths.h"

namespace store {

namespace {

// Filled by start-up code before any other thread runs, read without a lock
// afterwards. Built on first use so that static registrations may come first.
std::map<std::string, Provider, std::less<>>& registry() {
  static std::map<std::string, Provider, std::less<>> providers;
  return providers;
}

}  // namespace

const Provider* lookupProvider(std::string_view prefix) {
  auto it = registry().find(prefix);
  return it == registry().end() ? nullptr : &it->second;
}

void Register(const std::string& prefix, Provider provider) {
  if (prefix.empty()) base::Fatal("prefix is empty");
  if (!registry().emplace(prefix, std::move(provider)).second) {
    base::Fatal(base::Format("%q already registered", prefix));
  }
}

base::Result<std::unique_ptr<StateStore>> New(const base::Logf& logf, const std::string& path) {
  for (const auto& [prefix, provider] : registry()) {
    if (!path.starts_with(prefix)) continue;
    if (prefix != kSealedPrefix) return provider(logf, path);
    std::string sealed_path = std::string(kSealedPrefix) + TryWindowsAppDataMigration(logf, path.substr(prefix.size()));
    if (auto migrated = maybeMigrateLocalStateFile(logf, sealed_path); !migrated) {
      return base::Errorf("failed to migrate existing state file to TPM-sealed format: %w", migrated.error());
    }
    return provider(logf, sealed_path);
  }
  // Without the sealed store, a sealed path must not fall through to a plain
  // file whose name merely begins with the prefix.
  if (path.starts_with(kSealedPrefix)) return base::Error(std::string(kNoTPMIntegration));
  std::string plain_path = TryWindowsAppDataMigration(logf, path);
  if (auto migrated = maybeMigrateLocalStateFile(logf, plain_path); !migrated) {
    return base::Errorf("failed to migrate existing TPM-sealed state file to plaintext format: %w", migrated.error());
  }
  return NewFileStore(logf, plain_path);
}

std::string TryWindowsAppDataMigration(const base::Logf& logf, const std::string& path) {
  if (path != paths::DefaultTailscaledStateFile()) return path;
  return paths::TryConfigFileMigration(logf, paths::LegacyStateFilePath(), path);
}

}  // namespace store
