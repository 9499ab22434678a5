#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// U+FFFD, the replacement character, stands for what is not valid UTF-8.
inline constexpr uint32_t kCodePointError = 0xFFFD;

struct DecodedCodePoint {
  uint32_t code_point;
  size_t size;  // bytes consumed; 1 with kCodePointError for an invalid byte
};

// Decodes the first UTF-8 sequence of `s` (which must not be empty). Overlong
// forms, surrogates and values past U+10FFFF are invalid.
DecodedCodePoint DecodeCodePoint(std::string_view s);

// Appends `r` as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
void AppendCodePoint(std::string& out, uint32_t r);

}  // namespace base
