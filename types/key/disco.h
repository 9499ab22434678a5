#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace key {

// A node's discovery public key; all-zero means no key. Text form
// "discokey:" + 64 lower-case hex digits.
class DiscoPublic {
 public:
  DiscoPublic() = default;
  static DiscoPublic FromRaw(const std::array<uint8_t, 32>& raw);
  const std::array<uint8_t, 32>& Raw() const { return k_; }

  bool IsZero() const;

  std::string String() const;
  std::string MarshalText() const;
  void AppendText(std::string& out) const;
  base::Result<void> UnmarshalText(std::string_view text);

  friend bool operator==(const DiscoPublic&, const DiscoPublic&) = default;

 private:
  std::array<uint8_t, 32> k_{};
};

}  // namespace key
