#pragma once

#include <array>
#include <cstdint>
#include <span>

struct gcry_md_handle;

namespace crypto {

using Sha256Digest = std::array<uint8_t, 32>;

// The SHA-256 digest of `data` (FIPS 180-4).
Sha256Digest Sha256(std::span<const uint8_t> data);

// SHA-256 over data given in pieces. Finish gives the digest of everything
// written since construction or the last Finish, and starts afresh.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(Sha256Hasher&& other) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&& other) noexcept;
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void Update(std::span<const uint8_t> data);
  Sha256Digest Finish();

 private:
  gcry_md_handle* handle_;
};

}  // namespace crypto
