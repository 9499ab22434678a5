#include "crypto/random.h"

#include <gcrypt.h>

#include "crypto/library.h"

namespace crypto {

void RandomBytes(std::span<uint8_t> out) {
  if (out.empty()) return;
  EnsureLibraryReady();
  gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
}

}  // namespace crypto
