#include "harness/program_path.h"

#include "harness/program_path_internal.h"

namespace harness {

std::string ProgramPath(std::string_view name) {
  return HostPath(std::string(TESSEL_PROGRAMS_DIR) + "/" + std::string(name) + "/" + std::string(name)) +
         std::string(detail::kExecutableSuffix);
}

}  // namespace harness
