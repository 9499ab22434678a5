#pragma once

// Internal: the file steps of TryConfigFileMigration, so that tests can make
// each one fail.

#include <functional>
#include <span>
#include <string>

#include "base/encoding.h"
#include "base/file.h"
#include "base/log.h"
#include "base/result.h"

namespace paths {

struct MigrationSteps {
  std::function<base::Result<base::FileInfo>(const std::string&)> stat;
  std::function<base::Result<base::Bytes>(const std::string&)> read;
  std::function<base::Result<void>(const std::string&)> mkStateDir;
  std::function<base::Result<void>(const std::string&, std::span<const uint8_t>, uint32_t)> write;
  std::function<base::Result<void>(const std::string&)> remove;
};

// The real file system.
MigrationSteps RealMigrationSteps();

std::string tryConfigFileMigration(const MigrationSteps& steps, const base::Logf& logf, const std::string& old_path,
                                   const std::string& new_path);

}  // namespace paths
