#include "harness/program_path.h"
#include "harness/program_path_internal.h"

namespace harness::detail {

const std::string_view kExecutableSuffix = "";

std::string NativeSeparators(std::string path) { return path; }

std::string BuildMachinePath(std::string_view build_path) { return std::string(build_path); }

}  // namespace harness::detail
