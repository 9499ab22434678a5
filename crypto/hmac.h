#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "crypto/sha256.h"

namespace crypto {

// HMAC-SHA256 (RFC 2104) of the concatenation of `parts` under `key`; an
// empty key is allowed.
SHA256Digest HMACSHA256(std::span<const uint8_t> key, std::initializer_list<std::span<const uint8_t>> parts);

}  // namespace crypto
