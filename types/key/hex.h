#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

// The text form shared by every key type: a type prefix, then two lower-case
// hexadecimal digits per key byte, first byte first, high nibble first.
namespace key {

inline constexpr std::string_view kNodePublicPrefix = "nodekey:";
inline constexpr std::string_view kMachinePublicPrefix = "mkey:";
inline constexpr std::string_view kDiscoPublicPrefix = "discokey:";
inline constexpr std::string_view kNLPrivatePrefix = "nlpriv:";
// Shared by NodePrivate and MachinePrivate: either's text parses as the other.
inline constexpr std::string_view kPrivateKeyPrefix = "privkey:";

// Appends `prefix` and the digits of `key` to `out`, growing `out` once.
void appendHexKey(std::string& out, std::string_view prefix, std::span<const uint8_t> key);

// The text form of `key` on its own.
std::string hexKeyText(std::string_view prefix, std::span<const uint8_t> key);

// Parses `text` as `prefix` followed by 2 * key.size() hexadecimal digits of
// either case into `key`. The prefix and the length are checked before any
// byte is written; the digits are then decoded pair by pair straight into
// `key`, so a bad digit leaves the bytes before it already replaced.
base::Result<void> parseHex(std::span<uint8_t> key, std::string_view text, std::string_view prefix);

// The value of one hexadecimal digit of either case, or none.
std::optional<uint8_t> fromHexChar(char c);

}  // namespace key
