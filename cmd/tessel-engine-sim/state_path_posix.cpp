#include "cmd/tessel-engine-sim/state_path.h"

namespace enginesim {

std::string ResolveStatePath(std::string_view dir, std::string_view path) {
  if (dir.empty() || path.starts_with('/')) return std::string(path);
  std::string joined(dir);
  if (!joined.ends_with('/')) joined += '/';
  joined += path;
  return joined;
}

}  // namespace enginesim
