#include "harness/program_path.h"
#include "harness/program_path_internal.h"

namespace harness::detail {

const std::string_view kExecutableSuffix = ".exe";

std::string NativeSeparators(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The Windows builds are made on Linux and run under Wine, whose Z: drive is
// the Unix root.
std::string BuildMachinePath(std::string_view build_path) {
  std::string out = NativeSeparators(std::string(build_path));
  if (build_path.starts_with('/')) out.insert(0, "Z:");
  return out;
}

}  // namespace harness::detail
