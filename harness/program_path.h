#pragma once

#include <string>
#include <string_view>

namespace harness {

// Where the build puts the program `name` (a folder cmd/<name>): the full
// path of its executable, with ".exe" on Windows.
std::string ProgramPath(std::string_view name);

// A path of the build machine as this platform opens it: unchanged on POSIX;
// on Windows an absolute Unix path becomes the same path on Wine's Z: drive.
std::string HostPath(std::string_view build_path);

}  // namespace harness
