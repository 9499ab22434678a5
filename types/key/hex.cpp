/*
 * Turns key bytes into prefixed hexadecimal text and back without knowing the key type: the caller
 * passes the prefix, and the length of the span fixes the number of digits. Each key type's text
 * methods come down to these functions.
 */
#include "types/key/hex.h"

#include "base/format.h"

namespace key {

void appendHexKey(std::string& out, std::string_view prefix, std::span<const uint8_t> key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + prefix.size() + 2 * key.size());
  out.append(prefix);
  for (uint8_t b : key) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
}

std::string hexKeyText(std::string_view prefix, std::span<const uint8_t> key) {
  std::string out;
  appendHexKey(out, prefix, key);
  return out;
}

base::Result<void> parseHex(std::span<uint8_t> key, std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) {
    return base::Errorf("key hex string doesn't have expected type prefix %s", prefix);
  }
  std::string_view digits = text.substr(prefix.size());
  // Exact equality also keeps the indexes below in range: a 32-byte key needs 64 digits, and the
  // last pair read is 62 and 63.
  if (digits.size() != 2 * key.size()) {
    return base::Errorf("key hex has the wrong size, got %d want %d", digits.size(), 2 * key.size());
  }
  for (size_t i = 0; i < key.size(); i++) {
    std::optional<uint8_t> high = fromHexChar(digits[2 * i]);
    std::optional<uint8_t> low = fromHexChar(digits[2 * i + 1]);
    // Both digits are checked before the store, so no byte is ever half replaced.
    if (!high || !low) return base::Error("invalid hex character in key");
    // For "aB", 10 << 4 | 11 gives 0xab.
    key[i] = static_cast<uint8_t>(*high << 4 | *low);
  }
  return {};
}

std::optional<uint8_t> fromHexChar(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace key
