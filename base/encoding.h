#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

using Bytes = std::vector<uint8_t>;

// Standard base64 alphabet, padded to a multiple of four.
std::string Base64Encode(std::span<const uint8_t> data);
void Base64Append(std::string& out, std::span<const uint8_t> data);
// Strict padded decoding; line ends are skipped, anything else foreign fails.
Result<Bytes> Base64Decode(std::string_view text);

// Lower-case hexadecimal.
std::string HexEncode(std::span<const uint8_t> data);
Result<Bytes> HexDecode(std::string_view text);

inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The bytes of `b` seen as text, without a copy; valid while `b` lives.
inline std::string_view AsText(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace base
