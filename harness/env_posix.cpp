#include <cstdlib>
#include <string>

#include "harness/env.h"

namespace harness {

std::optional<std::string> GetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void SetEnv(std::string_view name, std::string_view value) {
  setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void UnsetEnv(std::string_view name) { unsetenv(std::string(name).c_str()); }

bool RunningUnderWine() { return false; }

}  // namespace harness
