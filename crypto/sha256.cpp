#include "crypto/sha256.h"

#include <gcrypt.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/log.h"
#include "crypto/library.h"

namespace crypto {

SHA256Digest SHA256(std::span<const uint8_t> data) {
  EnsureLibraryReady();
  SHA256Digest digest;
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), data.data(), data.size());
  return digest;
}

SHA256Hasher::SHA256Hasher() {
  EnsureLibraryReady();
  gcry_error_t err = gcry_md_open(&handle_, GCRY_MD_SHA256, 0);
  if (err != 0) {
    base::Fatal(std::string("crypto: SHA-256 is unavailable: ") + gcry_strerror(err));
  }
}

SHA256Hasher::~SHA256Hasher() {
  if (handle_ != nullptr) gcry_md_close(handle_);
}

SHA256Hasher::SHA256Hasher(SHA256Hasher&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SHA256Hasher& SHA256Hasher::operator=(SHA256Hasher&& other) noexcept {
  std::swap(handle_, other.handle_);
  return *this;
}

void SHA256Hasher::Update(std::span<const uint8_t> data) { gcry_md_write(handle_, data.data(), data.size()); }

SHA256Digest SHA256Hasher::Finish() {
  SHA256Digest digest;
  const unsigned char* sum = gcry_md_read(handle_, GCRY_MD_SHA256);
  std::copy_n(sum, digest.size(), digest.begin());
  gcry_md_reset(handle_);
  return digest;
}

}  // namespace crypto
