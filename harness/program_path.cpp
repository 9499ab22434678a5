#include "harness/program_path.h"

#include <array>

#include "harness/env.h"
#include "harness/program_path_internal.h"

namespace harness {

namespace detail {

namespace {

// One table for every folder a package relocates. A build that does not know
// a folder (no Windows release build on Linux) leaves its name empty.
constexpr std::array kPackageFolders = {
    PackageFolder{TESSEL_PACKAGE_BUILD_DIR, ""},
    PackageFolder{TESSEL_PACKAGE_TESTDATA_DIR, "testdata"},
    PackageFolder{TESSEL_PACKAGE_RELEASE_DIR, "release"},
    PackageFolder{TESSEL_PACKAGE_DEMO_DIR, "demo"},
};

// Whether `path` is `folder` or lies below it: "/b/windows" holds
// "/b/windows/cmd" but not "/b/windows-release".
bool Holds(std::string_view folder, std::string_view path) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

}  // namespace

std::span<const PackageFolder> PackageFolders() { return kPackageFolders; }

std::optional<std::string> InPackage(std::string_view build_path, std::string_view package_root,
                                     std::span<const PackageFolder> folders) {
  const PackageFolder* best = nullptr;
  for (const PackageFolder& f : folders) {
    if (f.build_folder.empty() || !Holds(f.build_folder, build_path)) continue;
    if (best == nullptr || f.build_folder.size() > best->build_folder.size()) best = &f;
  }
  if (best == nullptr) return std::nullopt;
  // "C:\pkg\" and "C:\pkg" name the same root.
  while (package_root.size() > 1 && (package_root.ends_with('/') || package_root.ends_with('\\'))) {
    package_root.remove_suffix(1);
  }
  std::string out(package_root);
  if (!best->package_folder.empty()) out += "/" + std::string(best->package_folder);
  out += build_path.substr(best->build_folder.size());
  return out;
}

}  // namespace detail

std::string HostPath(std::string_view build_path) {
  if (std::optional<std::string> root = GetEnv(kTestPackageVariable); root && !root->empty()) {
    if (auto in_package = detail::InPackage(build_path, *root, detail::PackageFolders())) {
      return detail::NativeSeparators(std::move(*in_package));
    }
  }
  return detail::BuildMachinePath(build_path);
}

std::string ProgramPath(std::string_view name) {
  return HostPath(std::string(TESSEL_PROGRAMS_DIR) + "/" + std::string(name) + "/" + std::string(name)) +
         std::string(detail::kExecutableSuffix);
}

}  // namespace harness
