#pragma once

#include <string>
#include <string_view>

namespace harness {

// The variable that names the root of an unzipped conformance package, which
// holds what the build tree held (see HostPath).
inline constexpr std::string_view kTestPackageVariable = "TESSEL_TEST_PACKAGE";

// Where the build puts the program `name` (a folder cmd/<name>): the full
// path of its executable, with ".exe" on Windows.
std::string ProgramPath(std::string_view name);

// A path of the build machine as this platform opens it. With
// TESSEL_TEST_PACKAGE set, a path inside one of the build machine's folders
// that the package carries becomes the same path inside the package: the
// build folder is its root, the shared test data its "testdata", the Windows
// release build's programs its "release", the demo scenarios its "demo".
// Otherwise it is unchanged on POSIX; on Windows an absolute Unix path
// becomes the same path on Wine's Z: drive.
std::string HostPath(std::string_view build_path);

}  // namespace harness
