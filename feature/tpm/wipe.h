#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "base/encoding.h"

namespace tpm {

// Overwrites `secret` with zeros in a way the compiler may not drop as a dead
// store: data keys and plaintext must not outlive their use in freed memory.
inline void wipe(std::span<uint8_t> secret) {
  if (secret.empty()) return;
  std::memset(secret.data(), 0, secret.size());
  __asm__ __volatile__("" : : "r"(secret.data()) : "memory");
}

inline void wipe(base::Bytes& secret) { wipe(std::span<uint8_t>(secret)); }

inline void wipe(std::string& secret) {
  wipe(std::span<uint8_t>(reinterpret_cast<uint8_t*>(secret.data()), secret.size()));
}

}  // namespace tpm
