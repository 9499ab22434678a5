#include "crypto/hmac.h"

#include <gcrypt.h>

#include <array>
#include <string>

#include "base/log.h"
#include "crypto/library.h"

namespace crypto {

namespace {

// HMAC pads every key with zeros to the block size, so a block of zeros is
// the empty key; libgcrypt takes that whether or not it takes a zero-length
// key.
constexpr std::array<uint8_t, 64> kEmptyKey{};

void check(const char* step, gcry_error_t err) {
  if (err != 0) base::Fatal(std::string("crypto: HMAC-SHA256 ") + step + " failed: " + gcry_strerror(err));
}

}  // namespace

SHA256Digest HMACSHA256(std::span<const uint8_t> key, std::initializer_list<std::span<const uint8_t>> parts) {
  EnsureLibraryReady();
  if (key.empty()) key = kEmptyKey;
  gcry_mac_hd_t mac;
  check("open", gcry_mac_open(&mac, GCRY_MAC_HMAC_SHA256, 0, nullptr));
  // Failures stop the process, so the handle needs closing on this path only.
  check("setkey", gcry_mac_setkey(mac, key.data(), key.size()));
  for (std::span<const uint8_t> part : parts) check("write", gcry_mac_write(mac, part.data(), part.size()));
  SHA256Digest digest;
  size_t size = digest.size();
  check("read", gcry_mac_read(mac, digest.data(), &size));
  gcry_mac_close(mac);
  return digest;
}

}  // namespace crypto
