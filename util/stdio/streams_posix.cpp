#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "util/stdio/streams.h"

namespace stdio {

base::Result<size_t> ReadStdin(std::span<uint8_t> buf, base::Deadline deadline) {
  for (;;) {
    // Whole milliseconds, rounded up, so that a wait never ends just short
    // of the deadline and spins.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline.Remaining()).count();
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, 60'000)));
    if (ready < 0 && errno != EINTR) return base::Error::FromErrno(errno, "poll stdin");
    if (ready <= 0) {
      if (deadline.Expired()) return base::DeadlineExceededError();
      continue;
    }
    // Readable, at its end, or in error: the read tells which.
    ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR && errno != EAGAIN) return base::Error::FromErrno(errno, "read stdin");
  }
}

void WriteStdout(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace stdio
