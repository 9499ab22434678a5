#pragma once

// Where a local service's pipe is found on this platform.

#include <string>
#include <string_view>

namespace safesocket {

// The path to open for the pipe `pipe_path` ("\\.\pipe\...").
//
// Windows: the pipe path itself.
// POSIX: a Unix socket named after the pipe's last two elements,
// "/var/run/<dir>/<name>.sock". In test builds, when TESSEL_TEST_SOCKET_DIR is
// set, the socket is "<that directory>/<name>.sock" instead. A path that is
// not a pipe path is taken as a socket path and returned unchanged.
std::string PlatformPath(std::string_view pipe_path);

}  // namespace safesocket
