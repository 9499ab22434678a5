#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "base/result.h"

namespace key {

// A node's public key, an X25519 public value; all-zero means no key. Text
// form "nodekey:" + 64 lower-case hex digits; byte form "np" + the 32 bytes.
// Ordered bytewise, so it can key a std::map.
class NodePublic {
 public:
  NodePublic() = default;
  static NodePublic FromRaw(const std::array<uint8_t, 32>& raw);
  const std::array<uint8_t, 32>& Raw() const { return k_; }

  bool IsZero() const;

  std::string String() const;
  std::string MarshalText() const;
  void AppendText(std::string& out) const;
  // Replaces the key with the parsed text; see parseHex for what a failure
  // leaves behind.
  base::Result<void> UnmarshalText(std::string_view text);

  // The 34-byte form: "np" then the key bytes.
  base::Bytes MarshalBinary() const;
  // Parses the 34-byte form; on failure the key is unchanged.
  base::Result<void> UnmarshalBinary(std::span<const uint8_t> data);

  friend bool operator==(const NodePublic&, const NodePublic&) = default;
  friend auto operator<=>(const NodePublic&, const NodePublic&) = default;

 private:
  std::array<uint8_t, 32> k_{};
};

// A node's private key, an X25519 scalar; all-zero means no key. Text form
// "privkey:" + 64 hex digits, shared with MachinePrivate. Private keys are
// compared only in constant time, so there is no ==.
class NodePrivate {
 public:
  NodePrivate() = default;
  static NodePrivate FromRaw(const std::array<uint8_t, 32>& raw);
  const std::array<uint8_t, 32>& Raw() const { return k_; }

  // Both take the same time whatever the key bytes are.
  bool IsZero() const;
  bool Equal(const NodePrivate& other) const;
  bool operator==(const NodePrivate&) const = delete;

  // The matching public key. Stops the process if the key is zero.
  NodePublic Public() const;

  std::string MarshalText() const;
  void AppendText(std::string& out) const;
  base::Result<void> UnmarshalText(std::string_view text);

 private:
  std::array<uint8_t, 32> k_{};
};

}  // namespace key
