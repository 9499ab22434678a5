#include "types/key/constant_time.h"

#include <cassert>

namespace key {

namespace {

// Hides `v` from the optimiser, so it cannot prove the result settled and
// leave the loop early once the accumulator is non-zero.
inline uint8_t opaque(uint8_t v) {
  __asm__ __volatile__("" : "+r"(v));
  return v;
}

}  // namespace

bool constantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  assert(a.size() == b.size());
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); i++) diff = opaque(diff | (a[i] ^ b[i]));
  // 1 exactly when diff is 0, without a data-dependent branch.
  return ((static_cast<unsigned>(diff) - 1) >> 8) & 1;
}

}  // namespace key
