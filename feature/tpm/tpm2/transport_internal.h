#pragma once

// Internal to the tpm2 package: the transports OpenTransport chooses from.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/result.h"
#include "feature/tpm/tpm2/transport.h"

namespace tpm2::detail {

// Big-endian 32-bit value at data[offset..offset+4); the caller checks the size.
inline uint32_t ReadUint32(std::span<const uint8_t> data, size_t offset) {
  return uint32_t{data[offset]} << 24 | uint32_t{data[offset + 1]} << 16 | uint32_t{data[offset + 2]} << 8 |
         uint32_t{data[offset + 3]};
}

// The size of a command or response header (tag, size, code).
inline constexpr size_t kHeaderSize = 10;

// The computer's TPM: TBS on Windows, the device files on POSIX.
base::Result<std::unique_ptr<Transport>> openDeviceTransport();

// Test builds only: the TPM simulator at `address`, the text of
// TESSEL_TEST_TPM ("host:port").
base::Result<std::unique_ptr<Transport>> openSimulatorTransport(std::string_view address);

}  // namespace tpm2::detail
