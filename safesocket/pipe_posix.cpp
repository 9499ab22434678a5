// Unix stream sockets stand in for the named pipes on POSIX.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "safesocket/safesocket.h"

namespace safesocket {
namespace {

// Waits until `fd` is ready for `events` or the deadline passes.
base::Result<void> waitReady(int fd, short events, base::Deadline deadline) {
  while (true) {
    TRY(deadline.Check());
    int timeout_ms = -1;
    if (deadline.When() != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.Remaining()).count();
      timeout_ms = static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
    }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno != EINTR) return base::Error::FromErrno(errno, "poll");
    if (n > 0) return {};
  }
}

class socketConn : public Conn {
 public:
  socketConn(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~socketConn() override { Close(); }

  base::Result<size_t> Read(std::span<uint8_t> buf, base::Deadline deadline) override {
    if (fd_ < 0) return closedError("read");
    while (true) {
      TRY(deadline.Check());
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Error::FromErrno(errno, "read " + path_);
      TRY(waitReady(fd_, POLLIN, deadline));
    }
  }

  base::Result<void> Write(std::span<const uint8_t> data, base::Deadline deadline) override {
    if (fd_ < 0) return closedError("write");
    while (!data.empty()) {
      TRY(deadline.Check());
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        data = data.subspan(static_cast<size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Error::FromErrno(errno, "write " + path_);
      TRY(waitReady(fd_, POLLOUT, deadline));
    }
    return {};
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  base::Error closedError(std::string_view op) const {
    return base::Error(std::string(op) + " " + path_ + ": use of closed connection");
  }

  int fd_;
  std::string path_;
};

base::Error openError(int errnum, std::string_view path) {
  return base::Error::FromErrno(errnum, "open " + std::string(path));
}

}  // namespace

base::Result<std::unique_ptr<Conn>> OpenPipe(std::string_view path, base::Deadline deadline) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return openError(ENAMETOOLONG, path);
  std::memcpy(addr.sun_path, path.data(), path.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return openError(errno, path);
  auto conn = std::make_unique<socketConn>(fd, std::string(path));

  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return std::unique_ptr<Conn>(std::move(conn));
  int err = errno;
  if (err == EINPROGRESS) {
    TRY(waitReady(fd, POLLOUT, deadline));
    socklen_t len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) return std::unique_ptr<Conn>(std::move(conn));
  }
  // A listener whose backlog is full answers a non-blocking connect this way.
  if (err == EAGAIN) return base::Error::FromErrno(err, "open " + std::string(path), &kPipeBusy);
  return openError(err, path);
}

}  // namespace safesocket
