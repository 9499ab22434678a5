#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace harness::detail {

// ".exe" on Windows, nothing elsewhere.
extern const std::string_view kExecutableSuffix;

// A folder of the build machine (empty when this build knows none) and
// where a package keeps what it holds: a folder relative to the package
// root, "" for the root itself.
struct PackageFolder {
  std::string_view build_folder;
  std::string_view package_folder;
};

// The folders compiled into the harness.
std::span<const PackageFolder> PackageFolders();

// `build_path` inside the package at `package_root` when it lies in one of
// `folders` (the longest that holds it; an empty one holds nothing), with
// '/' after the root; nullopt when it lies in none.
std::optional<std::string> InPackage(std::string_view build_path, std::string_view package_root,
                                     std::span<const PackageFolder> folders);

// A path with '/' separators as this platform writes it.
std::string NativeSeparators(std::string path);

// A build-machine path as this platform reaches it without a package.
std::string BuildMachinePath(std::string_view build_path);

}  // namespace harness::detail
