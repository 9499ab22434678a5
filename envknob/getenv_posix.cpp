#include "envknob/getenv.h"

#include <cstdlib>

namespace envknob {

std::string LookupEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v == nullptr ? "" : v;
}

}  // namespace envknob
