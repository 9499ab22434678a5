#include "harness/program_path.h"
#include "harness/program_path_internal.h"

namespace harness {

namespace detail {
const std::string_view kExecutableSuffix = "";
}  // namespace detail

std::string HostPath(std::string_view build_path) { return std::string(build_path); }

}  // namespace harness
