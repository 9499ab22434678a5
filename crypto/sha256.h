#pragma once

#include <array>
#include <cstdint>
#include <span>

struct gcry_md_handle;

namespace crypto {

using SHA256Digest = std::array<uint8_t, 32>;

// The SHA-256 digest of `data` (FIPS 180-4).
SHA256Digest SHA256(std::span<const uint8_t> data);

// SHA-256 over data given in pieces. Finish gives the digest of everything
// written since construction or the last Finish, and starts afresh.
class SHA256Hasher {
 public:
  SHA256Hasher();
  ~SHA256Hasher();
  SHA256Hasher(SHA256Hasher&& other) noexcept;
  SHA256Hasher& operator=(SHA256Hasher&& other) noexcept;
  SHA256Hasher(const SHA256Hasher&) = delete;
  SHA256Hasher& operator=(const SHA256Hasher&) = delete;

  void Update(std::span<const uint8_t> data);
  SHA256Digest Finish();

 private:
  gcry_md_handle* handle_;
};

}  // namespace crypto
