#include "crypto/x25519.h"

#include <gcrypt.h>

#include <string>

#include "base/log.h"
#include "crypto/library.h"

namespace crypto {

X25519Key X25519(const X25519Key& scalar, const X25519Key& point) {
  EnsureLibraryReady();
  // libgcrypt 1.10 takes the little-endian RFC encodings and clamps on its
  // own; clamping here as well keeps the result right should a later version
  // stop doing so, and costs nothing since clamping is idempotent.
  X25519Key clamped = scalar;
  clamped[0] &= 248;
  clamped[31] &= 127;
  clamped[31] |= 64;
  X25519Key result;
  gpg_error_t err = gcry_ecc_mul_point(GCRY_ECC_CURVE25519, result.data(), clamped.data(), point.data());
  if (err != 0) {
    base::Fatal(std::string("crypto: X25519 failed: ") + gcry_strerror(err));
  }
  return result;
}

X25519Key X25519Base(const X25519Key& scalar) {
  static constexpr X25519Key kBasePoint = {9};
  return X25519(scalar, kBasePoint);
}

}  // namespace crypto
