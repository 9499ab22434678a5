#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace key {

// A network-lock private key: 64 bytes carried and stored, never used for
// cryptography here; all-zero means no key. Text form "nlpriv:" + 128 hex
// digits. Compared only in constant time, so there is no ==.
class NLPrivate {
 public:
  NLPrivate() = default;
  static NLPrivate FromRaw(const std::array<uint8_t, 64>& raw);
  const std::array<uint8_t, 64>& Raw() const { return k_; }

  // Takes the same time whatever the key bytes are.
  bool IsZero() const;
  bool operator==(const NLPrivate&) const = delete;

  std::string MarshalText() const;
  void AppendText(std::string& out) const;
  base::Result<void> UnmarshalText(std::string_view text);

 private:
  std::array<uint8_t, 64> k_{};
};

}  // namespace key
