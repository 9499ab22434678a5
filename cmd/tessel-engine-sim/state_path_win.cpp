#include "cmd/tessel-engine-sim/state_path.h"

namespace enginesim {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool NamesARootOrDrive(std::string_view path) {
  if (!path.empty() && IsSeparator(path[0])) return true;
  return path.size() >= 2 && path[1] == ':';
}

}  // namespace

std::string ResolveStatePath(std::string_view dir, std::string_view path) {
  if (dir.empty() || NamesARootOrDrive(path)) return std::string(path);
  std::string joined(dir);
  if (!IsSeparator(joined.back())) joined += '\\';
  for (char c : path) joined += c == '/' ? '\\' : c;
  return joined;
}

}  // namespace enginesim
