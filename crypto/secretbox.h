#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/encoding.h"

namespace crypto {

inline constexpr size_t kSecretboxKeySize = 32;
inline constexpr size_t kSecretboxNonceSize = 24;
inline constexpr size_t kSecretboxOverhead = 16;

// The HSalsa20 function: the 32-byte subkey that XSalsa20 derives from a key
// and the first 16 bytes of its nonce.
std::array<uint8_t, 32> HSalsa20(std::span<const uint8_t, 32> key, std::span<const uint8_t, 16> input);

// NaCl secretbox (XSalsa20-Poly1305): the 16-byte Poly1305 tag followed by the
// ciphertext, as long as `message`.
base::Bytes SecretboxSeal(std::span<const uint8_t> message, std::span<const uint8_t, kSecretboxNonceSize> nonce,
                          std::span<const uint8_t, kSecretboxKeySize> key);

// The message of a box made by SecretboxSeal with the same nonce and key; none
// when the box is shorter than the tag or does not authenticate.
std::optional<base::Bytes> SecretboxOpen(std::span<const uint8_t> box,
                                         std::span<const uint8_t, kSecretboxNonceSize> nonce,
                                         std::span<const uint8_t, kSecretboxKeySize> key);

}  // namespace crypto
