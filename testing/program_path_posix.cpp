#include "testing/program_path.h"
#include "testing/program_path_internal.h"

namespace testing {

namespace detail {
const std::string_view kExecutableSuffix = "";
}  // namespace detail

std::string HostPath(std::string_view build_path) { return std::string(build_path); }

}  // namespace testing
