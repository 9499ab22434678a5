#if TESSEL_TEST_HOOKS

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/format.h"
#include "feature/tpm/tpm2/tcp_address.h"
#include "feature/tpm/tpm2/tcp_socket.h"

namespace tpm2::detail {

namespace {

// Long enough for the slowest simulator command under a sanitizer; short
// enough that a process waiting on the simulator's one connection fails with
// a message instead of hanging a test run.
constexpr int kReceiveLimitSeconds = 60;

}  // namespace

base::Result<TCPSocket> TCPSocket::Connect(const std::string& host, uint16_t port) {
  tcpAddress addr = TRY(parseTCPAddress(host, port));
  int fd = ::socket(addr.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Error::FromErrno(errno, "socket");
  TCPSocket s(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr.addr), addr.size) != 0) {
    return base::Error::FromErrno(errno, "connect");
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval limit{kReceiveLimitSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return s;
}

void TCPSocket::Close() {
  if (s_ >= 0) ::close(static_cast<int>(s_));
  s_ = -1;
}

base::Result<void> TCPSocket::WriteAll(std::span<const uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::send(static_cast<int>(s_), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno(errno, "send");
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

base::Result<void> TCPSocket::ReadFull(std::span<uint8_t> out) {
  while (!out.empty()) {
    ssize_t n = ::recv(static_cast<int>(s_), out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return base::Errorf("recv: no answer within %d seconds", kReceiveLimitSeconds);
      }
      return base::Error::FromErrno(errno, "recv");
    }
    if (n == 0) return base::Error("recv: connection closed by the peer");
    out = out.subspan(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace tpm2::detail

#endif  // TESSEL_TEST_HOOKS
