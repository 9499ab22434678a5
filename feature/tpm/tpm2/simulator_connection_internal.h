#pragma once

// Internal to the tpm2 package, test builds only: one TPM simulator as a
// process sees it. The simulator serves one connection at a time, so all of a
// process's users share one socket, open while any of them is. What each
// owner (a Transport, or a context of the test TPM Base Services library)
// created there and has not flushed is recorded, so that it can be flushed
// when its owner ends, as a resource manager does.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/result.h"
#include "feature/tpm/tpm2/simulator_transport_internal.h"
#include "feature/tpm/tpm2/tcp_socket.h"

namespace tpm2::detail {

class SimulatorConnection {
 public:
  explicit SimulatorConnection(SimulatorAddress address);

  // Counts a user in; the first one connects.
  base::Result<void> Acquire();
  // Counts a user out; the last one closes the socket and flushes nothing.
  void Release();

  // Sends one command on behalf of `owner`. A broken exchange closes the
  // socket: whatever is left of it would answer the next command.
  base::Result<base::Bytes> Send(uint64_t owner, std::span<const uint8_t> command);

  // Flushes what `owner` created and has not flushed, as far as the
  // simulator still holds it (sessions end by themselves after their
  // command), and forgets the rest. Gives the handles it flushed. Connects
  // for this if it must; the socket stays as it was afterwards.
  std::vector<uint32_t> FlushLeftovers(uint64_t owner);

 private:
  base::Result<void> ConnectLocked();
  base::Result<base::Bytes> ExchangeLocked(std::span<const uint8_t> command);
  void TrackLocked(uint64_t owner, std::span<const uint8_t> command, std::span<const uint8_t> response);
  std::vector<uint32_t> TrackedBy(uint64_t owner);

  const SimulatorAddress address_;
  const std::string name_;
  std::mutex mu_;
  std::optional<TCPSocket> socket_;
  int users_ = 0;
  std::map<uint32_t, uint64_t> owners_;  // handle -> owner
};

// Appends "<event> <process id> <context> <handle>..." and a newline to the
// file at `path` (UTF-8), for the tests' record of what an owner left loaded.
// Nothing is written when `flushed` is empty; a file that cannot be written is
// skipped, since the record must never change how the TPM code behaves.
void AppendFlushRecord(const std::string& path, std::string_view event, uint64_t process, uint64_t context,
                       std::span<const uint32_t> flushed);

}  // namespace tpm2::detail
