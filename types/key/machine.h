#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace key {

// A machine's public key, an X25519 public value. Text form "mkey:" + 64
// lower-case hex digits.
class MachinePublic {
 public:
  MachinePublic() = default;
  static MachinePublic FromRaw(const std::array<uint8_t, 32>& raw);
  const std::array<uint8_t, 32>& Raw() const { return k_; }

  std::string String() const;
  std::string MarshalText() const;
  void AppendText(std::string& out) const;
  base::Result<void> UnmarshalText(std::string_view text);

  friend bool operator==(const MachinePublic&, const MachinePublic&) = default;

 private:
  std::array<uint8_t, 32> k_{};
};

// A machine's private key, an X25519 scalar; all-zero means no key. Text form
// "privkey:" + 64 hex digits, shared with NodePrivate; the state store keeps
// it under "_machinekey". Compared only in constant time, so there is no ==.
class MachinePrivate {
 public:
  MachinePrivate() = default;
  static MachinePrivate FromRaw(const std::array<uint8_t, 32>& raw);
  const std::array<uint8_t, 32>& Raw() const { return k_; }

  // Both take the same time whatever the key bytes are.
  bool IsZero() const;
  bool Equal(const MachinePrivate& other) const;
  bool operator==(const MachinePrivate&) const = delete;

  // The matching public key. Stops the process if the key is zero.
  MachinePublic Public() const;

  std::string MarshalText() const;
  void AppendText(std::string& out) const;
  base::Result<void> UnmarshalText(std::string_view text);

 private:
  std::array<uint8_t, 32> k_{};
};

}  // namespace key
