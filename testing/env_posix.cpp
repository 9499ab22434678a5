#include <cstdlib>
#include <string>

#include "testing/env.h"

namespace testing {

void SetEnv(std::string_view name, std::string_view value) {
  setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void UnsetEnv(std::string_view name) { unsetenv(std::string(name).c_str()); }

bool RunningUnderWine() { return false; }

}  // namespace testing
