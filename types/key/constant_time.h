#pragma once

#include <array>
#include <cstdint>
#include <span>

// Comparisons of secret bytes whose running time depends only on the length.
namespace key {

// True when `a` and `b` hold the same bytes. Both must have the same length.
bool constantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b);

// True when every byte of `key` is zero, by comparison with the all-zero key.
template <size_t N>
bool constantTimeIsZero(const std::array<uint8_t, N>& key) {
  static constexpr std::array<uint8_t, N> kZero{};
  return constantTimeEqual(key, kZero);
}

}  // namespace key
