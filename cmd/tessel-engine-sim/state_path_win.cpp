#include "cmd/tessel-engine-sim/state_path.h"

namespace enginesim {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool namesARootOrDrive(std::string_view path) {
  if (!path.empty() && isSeparator(path[0])) return true;
  return path.size() >= 2 && path[1] == ':';
}

}  // namespace

std::string ResolveStatePath(std::string_view dir, std::string_view path) {
  if (dir.empty() || namesARootOrDrive(path)) return std::string(path);
  std::string joined(dir);
  if (!isSeparator(joined.back())) joined += '\\';
  for (char c : path) joined += c == '/' ? '\\' : c;
  return joined;
}

}  // namespace enginesim
