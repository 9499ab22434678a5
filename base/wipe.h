#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "base/encoding.h"

namespace base {

// Overwrites `secret` with zeros in a way the compiler may not drop as a dead
// store: keys and plaintext must not outlive their use in freed memory.
inline void Wipe(std::span<uint8_t> secret) {
  if (secret.empty()) return;
  std::memset(secret.data(), 0, secret.size());
  __asm__ __volatile__("" : : "r"(secret.data()) : "memory");
}

// Overwrites all of the buffer's storage, spare capacity included: a buffer
// cut short after marshalling still holds what lay past its new end. The size
// stays as it was.
inline void Wipe(Bytes& secret) {
  const size_t size = secret.size();
  secret.resize(secret.capacity());
  Wipe(std::span<uint8_t>(secret));
  secret.resize(size);
}

inline void Wipe(std::string& secret) {
  Wipe(std::span<uint8_t>(reinterpret_cast<uint8_t*>(secret.data()), secret.size()));
}

// Wipes a buffer when the scope ends, on every way out of it. A buffer moved
// out before then (a returned result) is left empty, so nothing of it is lost.
template <typename T>
class ScopedWipe {
 public:
  explicit ScopedWipe(T& secret) : secret_(secret) {}
  ~ScopedWipe() { Wipe(secret_); }
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;

 private:
  T& secret_;
};

}  // namespace base
