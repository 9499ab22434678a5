#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

inline constexpr uint32_t kRuneError = 0xFFFD;

struct DecodedRune {
  uint32_t rune;
  size_t size;  // bytes consumed; 1 with kRuneError for an invalid byte
};

// Decodes the first UTF-8 sequence of `s` (which must not be empty). Overlong
// forms, surrogates and values past U+10FFFF are invalid.
DecodedRune DecodeRune(std::string_view s);

// Appends `r` as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
void AppendRune(std::string& out, uint32_t r);

}  // namespace base
