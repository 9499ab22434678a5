#include <unistd.h>

#include <cerrno>

#include "cmd/tessel-agent/console.h"

namespace agent {

base::Result<size_t> readStdin(std::span<uint8_t> buf) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return base::Error::FromErrno(errno, "read stdin");
  }
}

void writeStdout(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace agent
