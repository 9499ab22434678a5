#include "harness/program_path.h"
#include "harness/program_path_internal.h"

namespace harness {

namespace detail {
const std::string_view kExecutableSuffix = ".exe";
}  // namespace detail

// The Windows builds are made on Linux and run under Wine, whose Z: drive is
// the Unix root.
std::string HostPath(std::string_view build_path) {
  std::string out(build_path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  if (build_path.starts_with('/')) out.insert(0, "Z:");
  return out;
}

}  // namespace harness
