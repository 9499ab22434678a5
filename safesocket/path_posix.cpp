#include <cstdlib>
#include <vector>

#include "safesocket/path.h"

namespace safesocket {
namespace {

constexpr std::string_view kPipePrefix = R"(\\.\pipe\)";

std::vector<std::string_view> splitBackslash(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t i = s.find('\\');
    parts.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return parts;
    s.remove_prefix(i + 1);
  }
}

std::string testSocketDir() {
#if TESSEL_TEST_HOOKS
  if (const char* dir = std::getenv("TESSEL_TEST_SOCKET_DIR"); dir != nullptr) return dir;
#endif
  return {};
}

}  // namespace

std::string PlatformPath(std::string_view pipe_path) {
  if (!pipe_path.starts_with(kPipePrefix)) return std::string(pipe_path);
  std::vector<std::string_view> parts = splitBackslash(pipe_path.substr(kPipePrefix.size()));
  std::string name = std::string(parts.back()) + ".sock";
  if (std::string dir = testSocketDir(); !dir.empty()) {
    if (!dir.ends_with('/')) dir += '/';
    return dir + name;
  }
  std::string path = "/var/run/";
  if (parts.size() >= 2) {
    path += parts[parts.size() - 2];
    path += '/';
  }
  return path + name;
}

}  // namespace safesocket
