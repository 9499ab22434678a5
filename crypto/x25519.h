#pragma once

#include <array>
#include <cstdint>

namespace crypto {

using X25519Key = std::array<uint8_t, 32>;

// The X25519 function of RFC 7748: `scalar` times the curve point whose
// u-coordinate is `point`, both little-endian as in the RFC. The scalar is
// clamped as the function requires on a private copy; the caller's bytes stay
// as they are. The top bit of `point` is ignored and non-canonical values are
// reduced, as the RFC asks.
X25519Key X25519(const X25519Key& scalar, const X25519Key& point);

// X25519 of `scalar` and the base point u = 9: the public key of `scalar`.
X25519Key X25519Base(const X25519Key& scalar);

}  // namespace crypto
