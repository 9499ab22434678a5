#pragma once

// Test builds only. Included by the platform socket files after their socket
// headers, whose address records and text-to-address call are spelled alike
// on every platform, so the parsing is held here once.

#include <cstdint>
#include <string>

#include "base/format.h"
#include "base/result.h"

namespace tpm2::detail {

struct tcpAddress {
  sockaddr_storage addr{};
  socklen_t size = 0;
};

// host:port with host an IPv4 or IPv6 address. Numeric addresses only: name
// look-up would need the resolver's shared libraries, which the static
// programs cannot load.
inline base::Result<tcpAddress> parseTCPAddress(const std::string& host, uint16_t port) {
  tcpAddress a;
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&a.addr); inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    a.size = sizeof *v4;
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.addr);
             inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    a.size = sizeof *v6;
  } else {
    return base::Errorf("%q is not an IP address", host);
  }
  return a;
}

}  // namespace tpm2::detail
