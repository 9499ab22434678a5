#include "crypto/secretbox.h"

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <string>

#include "base/log.h"
#include "crypto/library.h"

namespace crypto {

namespace {

void check(const char* step, gcry_error_t err) {
  if (err != 0) base::Fatal(std::string("crypto: secretbox ") + step + " failed: " + gcry_strerror(err));
}

// Key material must not outlive its use; the volatile stores keep the
// compiler from dropping the clearing of a buffer that is never read again.
void wipe(std::span<uint8_t> buf) {
  volatile uint8_t* p = buf.data();
  for (size_t i = 0; i < buf.size(); i++) p[i] = 0;
}

bool constantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); i++) diff |= a[i] ^ b[i];
  return diff == 0;
}

uint32_t load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t rotl(uint32_t v, int n) { return v << n | v >> (32 - n); }

void quarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  b ^= rotl(a + d, 7);
  c ^= rotl(b + a, 9);
  d ^= rotl(c + b, 13);
  a ^= rotl(d + c, 18);
}

// The XSalsa20 keystream: Salsa20 under the HSalsa20 subkey of the nonce's
// first 16 bytes, with its last 8 bytes as the Salsa20 nonce.
class xSalsa20 {
 public:
  xSalsa20(std::span<const uint8_t, kSecretboxNonceSize> nonce, std::span<const uint8_t, kSecretboxKeySize> key) {
    EnsureLibraryReady();
    std::array<uint8_t, 32> subkey = HSalsa20(key, nonce.first<16>());
    check("cipher open", gcry_cipher_open(&cipher_, GCRY_CIPHER_SALSA20, GCRY_CIPHER_MODE_STREAM, 0));
    check("setkey", gcry_cipher_setkey(cipher_, subkey.data(), subkey.size()));
    wipe(subkey);
    check("setiv", gcry_cipher_setiv(cipher_, nonce.last<8>().data(), 8));
  }
  // Closing wipes the cipher state.
  ~xSalsa20() { gcry_cipher_close(cipher_); }
  xSalsa20(const xSalsa20&) = delete;
  xSalsa20& operator=(const xSalsa20&) = delete;

  // XORs the next data.size() keystream bytes into data.
  void xorKeyStream(std::span<uint8_t> data) {
    if (data.empty()) return;
    check("encrypt", gcry_cipher_encrypt(cipher_, data.data(), data.size(), nullptr, 0));
  }

 private:
  gcry_cipher_hd_t cipher_;
};

// The one-time Poly1305 key: the first 32 bytes of the stream, ahead of the
// message. Wiped when it goes out of scope.
class poly1305Key {
 public:
  explicit poly1305Key(xSalsa20& stream) { stream.xorKeyStream(bytes_); }
  ~poly1305Key() { wipe(bytes_); }
  poly1305Key(const poly1305Key&) = delete;
  poly1305Key& operator=(const poly1305Key&) = delete;

  std::array<uint8_t, kSecretboxOverhead> tag(std::span<const uint8_t> data) const {
    gcry_mac_hd_t mac;
    check("mac open", gcry_mac_open(&mac, GCRY_MAC_POLY1305, 0, nullptr));
    check("mac setkey", gcry_mac_setkey(mac, bytes_.data(), bytes_.size()));
    check("mac write", gcry_mac_write(mac, data.data(), data.size()));
    std::array<uint8_t, kSecretboxOverhead> tag;
    size_t size = tag.size();
    check("mac read", gcry_mac_read(mac, tag.data(), &size));
    // Closing wipes the MAC state.
    gcry_mac_close(mac);
    return tag;
  }

 private:
  std::array<uint8_t, 32> bytes_{};
};

}  // namespace

std::array<uint8_t, 32> HSalsa20(std::span<const uint8_t, 32> key, std::span<const uint8_t, 16> input) {
  // "expand 32-byte k" on the diagonal, the key beside it, the input in the
  // middle: the Salsa20 block layout with the input in the nonce and counter.
  uint32_t x[16] = {
      0x61707865,        load32(&key[0]),   load32(&key[4]),   load32(&key[8]),    load32(&key[12]), 0x3320646e,
      load32(&input[0]), load32(&input[4]), load32(&input[8]), load32(&input[12]), 0x79622d32,       load32(&key[16]),
      load32(&key[20]),  load32(&key[24]),  load32(&key[28]),  0x6b206574,
  };
  for (int i = 0; i < 20; i += 2) {
    quarterRound(x[0], x[4], x[8], x[12]);
    quarterRound(x[5], x[9], x[13], x[1]);
    quarterRound(x[10], x[14], x[2], x[6]);
    quarterRound(x[15], x[3], x[7], x[11]);
    quarterRound(x[0], x[1], x[2], x[3]);
    quarterRound(x[5], x[6], x[7], x[4]);
    quarterRound(x[10], x[11], x[8], x[9]);
    quarterRound(x[15], x[12], x[13], x[14]);
  }
  // No final addition of the input, unlike a Salsa20 block: the output words
  // are those where the constants and the input went in, public values whose
  // addition would hide nothing.
  std::array<uint8_t, 32> out;
  constexpr int kOutputWords[8] = {0, 5, 10, 15, 6, 7, 8, 9};
  for (int i = 0; i < 8; i++) store32(&out[4 * i], x[kOutputWords[i]]);
  wipe(std::span<uint8_t>(reinterpret_cast<uint8_t*>(x), sizeof x));
  return out;
}

base::Bytes SecretboxSeal(std::span<const uint8_t> message, std::span<const uint8_t, kSecretboxNonceSize> nonce,
                          std::span<const uint8_t, kSecretboxKeySize> key) {
  xSalsa20 stream(nonce, key);
  poly1305Key macKey(stream);
  base::Bytes box;
  box.reserve(kSecretboxOverhead + message.size());
  box.resize(kSecretboxOverhead);
  box.insert(box.end(), message.begin(), message.end());
  std::span<uint8_t> ciphertext = std::span(box).subspan(kSecretboxOverhead);
  stream.xorKeyStream(ciphertext);
  std::array<uint8_t, kSecretboxOverhead> tag = macKey.tag(ciphertext);
  std::copy(tag.begin(), tag.end(), box.begin());
  return box;
}

std::optional<base::Bytes> SecretboxOpen(std::span<const uint8_t> box,
                                         std::span<const uint8_t, kSecretboxNonceSize> nonce,
                                         std::span<const uint8_t, kSecretboxKeySize> key) {
  if (box.size() < kSecretboxOverhead) return std::nullopt;
  std::span<const uint8_t> tag = box.first(kSecretboxOverhead);
  std::span<const uint8_t> ciphertext = box.subspan(kSecretboxOverhead);
  xSalsa20 stream(nonce, key);
  poly1305Key macKey(stream);
  // Nothing is decrypted before the box proves authentic.
  if (!constantTimeEqual(macKey.tag(ciphertext), tag)) return std::nullopt;
  base::Bytes message(ciphertext.begin(), ciphertext.end());
  stream.xorKeyStream(message);
  return message;
}

}  // namespace crypto
