#include "harness/program_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness/env.h"
#include "harness/program_path_internal.h"

namespace harness {
namespace {

namespace fs = std::filesystem;

TEST(ProgramPathTest, FindsTheSimulator) {
  std::string p = ProgramPath("tessel-engine-sim");
  EXPECT_TRUE(std::filesystem::is_regular_file(p)) << p;
  EXPECT_NE(p.find("tessel-engine-sim"), std::string::npos);
}

// The path `relative` (with '/') below `root`, as this platform writes it.
std::string Below(const std::string& root, const std::string& relative) {
  return root + std::string(1, static_cast<char>(fs::path::preferred_separator)) +
         fs::path(relative).make_preferred().string();
}

// The folders the package's layout promises (the package target copies them
// there); the release build's folder is known to the Windows builds only.
TEST(ProgramPathTest, KnowsThePackagesFolders) {
  std::vector<std::string> folders;
  for (const detail::PackageFolder& f : detail::PackageFolders()) {
    if (!f.build_folder.empty()) folders.emplace_back(f.package_folder);
  }
  std::sort(folders.begin(), folders.end());
  std::vector<std::string> want = {"", "demo", "testdata"};
  if (!detail::kExecutableSuffix.empty()) want = {"", "demo", "release", "testdata"};
  EXPECT_EQ(folders, want);
}

TEST(ProgramPathTest, MapsEachBuildFolderIntoThePackage) {
  const std::string root = fs::path("/unzipped/conformance").make_preferred().string();
  ScopedEnv package(std::string(kTestPackageVariable), root);
  for (const detail::PackageFolder& f : detail::PackageFolders()) {
    if (f.build_folder.empty()) continue;
    SCOPED_TRACE(f.build_folder);
    const std::string in_folder = f.package_folder.empty() ? "" : std::string(f.package_folder) + "/";
    EXPECT_EQ(HostPath(std::string(f.build_folder) + "/sub/file.txt"), Below(root, in_folder + "sub/file.txt"));
    // The folder itself, and a root given with a trailing separator.
    std::string with_separator = root + std::string(1, static_cast<char>(fs::path::preferred_separator));
    ScopedEnv trailing(std::string(kTestPackageVariable), with_separator);
    EXPECT_EQ(HostPath(f.build_folder), f.package_folder.empty() ? root : Below(root, std::string(f.package_folder)));
  }
  // The programs and the helpers the tests start, where the package holds them.
  EXPECT_EQ(ProgramPath("tessel-agent"),
            Below(root, "cmd/tessel-agent/tessel-agent") + std::string(detail::kExecutableSuffix));
  EXPECT_EQ(HostPath(TESSEL_TEST_CHILD),
            Below(root, "harness/tessel-test-child") + std::string(detail::kExecutableSuffix));
}

// Outside the package's folders, and without the variable (or with it
// empty), a path is the build machine's: on Windows, Wine's Z: drive.
TEST(ProgramPathTest, LeavesOtherPathsToTheBuildMachine) {
  const std::string build_child = TESSEL_TEST_CHILD;
  struct Case {
    const char* name;
    std::optional<std::string> package;
    std::string path;
  };
  const Case cases[] = {
      {"outside every folder", "/unzipped/conformance", "/elsewhere/some/file.txt"},
      {"unset", std::nullopt, build_child},
      {"empty", "", build_child},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv package(std::string(kTestPackageVariable), c.package);
    std::string got = HostPath(c.path);
    EXPECT_EQ(got, detail::BuildMachinePath(c.path));
    EXPECT_EQ(fs::path(got).relative_path().generic_string(), c.path.substr(1));
  }
}

// The longest folder that holds a path decides, and only whole names count:
// the Windows test build's folder is a prefix of the release build's name.
TEST(ProgramPathTest, MatchesWholeFolderNamesLongestFirst) {
  const detail::PackageFolder folders[] = {
      {"/b/windows", ""}, {"/b/windows-release/cmd", "release"}, {"/b/windows/deep", "deep"}, {"", "unknown"}};
  struct Case {
    std::string path;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/b/windows", "/p"},
      {"/b/windows/harness/x.exe", "/p/harness/x.exe"},
      {"/b/windows-release/cmd/tessel-agent/tessel-agent.exe", "/p/release/tessel-agent/tessel-agent.exe"},
      {"/b/windows-release/other", std::nullopt},
      {"/b/windows/deep/y", "/p/deep/y"},
      {"/b/windowsx/y", std::nullopt},
      {"relative/b/windows/y", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(detail::InPackage(c.path, "/p", folders), c.want);
    EXPECT_EQ(detail::InPackage(c.path, "/p//", folders), c.want);
  }
}

}  // namespace
}  // namespace harness
