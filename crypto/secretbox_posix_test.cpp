#include "crypto/secretbox.h"

// libsodium serves as an independent oracle here; it is packaged for the
// Linux host only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

#include "crypto/random.h"

namespace crypto {
namespace {

using ::testing::Optional;

class SecretboxDifferentialTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(SecretboxDifferentialTest, HSalsa20MatchesLibsodium) {
  for (int i = 0; i < 200; i++) {
    std::array<uint8_t, 32> key;
    std::array<uint8_t, 16> input;
    RandomBytes(key);
    RandomBytes(input);
    std::array<uint8_t, 32> want;
    crypto_core_hsalsa20(want.data(), input.data(), key.data(), nullptr);
    ASSERT_EQ(HSalsa20(key, input), want) << "round " << i;
  }
}

TEST_F(SecretboxDifferentialTest, BoxesMatchLibsodiumBothWays) {
  static_assert(kSecretboxKeySize == crypto_secretbox_KEYBYTES);
  static_assert(kSecretboxNonceSize == crypto_secretbox_NONCEBYTES);
  static_assert(kSecretboxOverhead == crypto_secretbox_MACBYTES);
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 300; n++) sizes.push_back(n);
  for (size_t n : {1023, 1024, 1025, 4096, 4097, 8191, 70000}) sizes.push_back(n);

  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::array<uint8_t, kSecretboxKeySize> key;
    std::array<uint8_t, kSecretboxNonceSize> nonce;
    base::Bytes message(size);
    RandomBytes(key);
    RandomBytes(nonce);
    RandomBytes(message);

    base::Bytes want(size + kSecretboxOverhead);
    crypto_secretbox_easy(want.data(), message.data(), message.size(), nonce.data(), key.data());
    base::Bytes box = SecretboxSeal(message, nonce, key);
    ASSERT_EQ(box, want);

    base::Bytes opened(size);
    ASSERT_EQ(crypto_secretbox_open_easy(opened.data(), box.data(), box.size(), nonce.data(), key.data()), 0);
    ASSERT_THAT(SecretboxOpen(want, nonce, key), Optional(message));

    // A tampered box: both refuse it.
    base::Bytes bad = want;
    bad[size % bad.size()] ^= 0x10;
    ASSERT_NE(crypto_secretbox_open_easy(opened.data(), bad.data(), bad.size(), nonce.data(), key.data()), 0);
    ASSERT_EQ(SecretboxOpen(bad, nonce, key), std::nullopt);
  }
}

}  // namespace
}  // namespace crypto
