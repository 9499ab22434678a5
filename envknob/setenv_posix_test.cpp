#include <cstdlib>
#include <string>

#include "envknob/setenv_test.h"

namespace envknob {

void SetTestEnv(std::string_view name, std::string_view value) {
  setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void UnsetTestEnv(std::string_view name) { unsetenv(std::string(name).c_str()); }

}  // namespace envknob
