#if TESSEL_TEST_HOOKS

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <algorithm>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/syserror.h"
#include "feature/tpm/tpm2/tcp_address.h"
#include "feature/tpm/tpm2/tcp_socket.h"

namespace tpm2::detail {

namespace {

// See tcp_socket_posix.cpp.
constexpr DWORD kReceiveLimitMillis = 60'000;

base::Result<void> startWinsock() {
  static int rc = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (rc != 0) return base::Error::FromWindowsError(static_cast<uint32_t>(rc), "WSAStartup");
  return {};
}

SOCKET asSocket(intptr_t s) { return static_cast<SOCKET>(s); }

}  // namespace

base::Result<TCPSocket> TCPSocket::Connect(const std::string& host, uint16_t port) {
  TRY(startWinsock());
  tcpAddress addr = TRY(parseTCPAddress(host, port));
  SOCKET raw = WSASocketW(addr.addr.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) return base::Error::FromWindowsError(static_cast<uint32_t>(WSAGetLastError()), "socket");
  TCPSocket s(static_cast<intptr_t>(raw));
  if (::connect(raw, reinterpret_cast<const sockaddr*>(&addr.addr), addr.size) != 0) {
    return base::Error::FromWindowsError(static_cast<uint32_t>(WSAGetLastError()), "connect");
  }
  BOOL one = TRUE;
  setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  DWORD limit = kReceiveLimitMillis;
  setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  return s;
}

void TCPSocket::Close() {
  if (s_ != -1) closesocket(asSocket(s_));
  s_ = -1;
}

base::Result<void> TCPSocket::WriteAll(std::span<const uint8_t> data) {
  while (!data.empty()) {
    int chunk = static_cast<int>(std::min<size_t>(data.size(), 1 << 20));
    int n = ::send(asSocket(s_), reinterpret_cast<const char*>(data.data()), chunk, 0);
    if (n == SOCKET_ERROR) return base::Error::FromWindowsError(static_cast<uint32_t>(WSAGetLastError()), "send");
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

base::Result<void> TCPSocket::ReadFull(std::span<uint8_t> out) {
  while (!out.empty()) {
    int chunk = static_cast<int>(std::min<size_t>(out.size(), 1 << 20));
    int n = ::recv(asSocket(s_), reinterpret_cast<char*>(out.data()), chunk, 0);
    if (n == SOCKET_ERROR) {
      int err = WSAGetLastError();
      if (err == WSAETIMEDOUT) return base::Errorf("recv: no answer within %d seconds", kReceiveLimitMillis / 1000);
      return base::Error::FromWindowsError(static_cast<uint32_t>(err), "recv");
    }
    if (n == 0) return base::Error("recv: connection closed by the peer");
    out = out.subspan(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace tpm2::detail

#endif  // TESSEL_TEST_HOOKS
