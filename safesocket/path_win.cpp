#include "safesocket/path.h"

namespace safesocket {

std::string PlatformPath(std::string_view pipe_path) { return std::string(pipe_path); }

}  // namespace safesocket
