#pragma once

#include <cstdint>
#include <span>

namespace crypto {

// Fills `out` with bytes from libgcrypt's cryptographically secure generator,
// seeded by the operating system; fit for keys and nonces.
void RandomBytes(std::span<uint8_t> out);

}  // namespace crypto
