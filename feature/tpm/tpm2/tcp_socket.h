#pragma once

// Test builds only: a TCP stream to a TPM simulator, for the simulator
// transport and for the test harness's use of swtpm's control channel
// (harness/swtpm.cpp). Not used concurrently; its owner locks.

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "base/result.h"

namespace tpm2::detail {

class TCPSocket {
 public:
  // Connects to host:port, host being an IPv4 or IPv6 address. The socket is not
  // inherited by child processes: a child holding a copy would keep the
  // simulator's one connection busy after we close ours.
  static base::Result<TCPSocket> Connect(const std::string& host, uint16_t port);

  TCPSocket(TCPSocket&& other) noexcept : s_(std::exchange(other.s_, -1)) {}
  TCPSocket& operator=(TCPSocket&& other) noexcept {
    if (this != &other) {
      Close();
      s_ = std::exchange(other.s_, -1);
    }
    return *this;
  }
  ~TCPSocket() { Close(); }

  base::Result<void> WriteAll(std::span<const uint8_t> data);
  // Fills `out` completely; the end of the stream before that is an error.
  // A read that waits longer than the socket's receive time limit fails.
  base::Result<void> ReadFull(std::span<uint8_t> out);

 private:
  explicit TCPSocket(intptr_t s) : s_(s) {}
  void Close();
  intptr_t s_;
};

}  // namespace tpm2::detail
