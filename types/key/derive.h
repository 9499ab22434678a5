#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace key {

// The X25519 public value of `privateKey` (its stored bytes, unclamped; the
// X25519 function clamps its own copy). A zero key is a programming error:
// the process stops with "can't take the public key of a zero <typeName>".
std::array<uint8_t, 32> x25519PublicOf(const std::array<uint8_t, 32>& privateKey,
                                       std::string_view typeName);

}  // namespace key
