#pragma once

// Internal to the tpm2 package, test builds only: the TCP transport to a TPM
// simulator (swtpm's server port) that plays the part TBS and /dev/tpmrm0
// play for real. All Transports of a process to one simulator share one
// socket, because the simulator serves one connection at a time; the socket
// closes with the last of them. Objects and sessions the process created and
// left loaded are flushed when the process ends, not when the socket closes,
// so that leaks stay visible between operations.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tpm2::detail {

struct SimulatorAddress {
  std::string host;
  uint16_t port = 0;
};

// Parses "host:port" ("[v6 address]:port" too); the port is 1 to 65535.
base::Result<SimulatorAddress> ParseSimulatorAddress(std::string_view text);

// The running process's id; the exit flush compares it to tell a forked
// child, which must not flush its parent's objects, from the process itself.
uint64_t currentProcessID();

}  // namespace tpm2::detail
