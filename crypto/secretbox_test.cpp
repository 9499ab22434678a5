#include "crypto/secretbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "crypto/sha256.h"

namespace crypto {
namespace {

using ::testing::Optional;

template <size_t N>
std::array<uint8_t, N> FixedFromHex(std::string_view hex) {
  auto bytes = base::HexDecode(hex);
  EXPECT_TRUE(bytes.has_value() && bytes->size() == N) << hex;
  std::array<uint8_t, N> out{};
  if (bytes && bytes->size() == N) std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

base::Bytes FromHex(std::string_view hex) {
  auto bytes = base::HexDecode(hex);
  EXPECT_TRUE(bytes.has_value()) << hex;
  return bytes.value_or(base::Bytes{});
}

// The known answers below come from libsodium (crypto_core_hsalsa20,
// crypto_secretbox_easy); the first two HSalsa20 cases and the box are also
// the classic NaCl test values.
const char kNaclKey[] = "1b27556473e985d462cd51197a9a46c76009549eac6474f206c4ee0844f68389";
const char kNaclNonce[] = "69696ee955b62b73cd62bda875fc73d68219e0036b7a0b37";
const char kNaclMessage[] =
    "be075fc53c81f2d5cf141316ebeb0c7b5228c52a4c62cbd44b66849b64244ffce5ecbaaf33bd751a1ac728d45e6c61296cdc3c012335"
    "61f41db66cce314adb310e3be8250c46f06dceea3a7fa1348057e2f6556ad6b1318a024a838f21af1fde048977eb48f59ffd4924ca1c"
    "60902e52f0a089bc76897040e082f937763848645e0705";
const char kNaclBox[] =
    "f3ffc7703f9400e52a7dfb4b3d3305d98e993b9f48681273c29650ba32fc76ce48332ea7164d96a4476fb8c531a1186ac0dfc17c98dce8"
    "7b4da7f011ec48c97271d2c20f9b928fe2270d6fb863d51738b48eeee314a7cc8ab932164548e526ae90224368517acfeabd6bb3732bc0"
    "e9da99832b61ca01b6de56244a9e88d5f9b37973f622a43d14a6599b1f654cb45a74e355a5";

TEST(HSalsa20Test, KnownAnswers) {
  struct Case {
    const char* key;
    const char* input;
    const char* want;
  } cases[] = {
      {"4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742", "00000000000000000000000000000000",
       "1b27556473e985d462cd51197a9a46c76009549eac6474f206c4ee0844f68389"},
      {kNaclKey, "69696ee955b62b73cd62bda875fc73d6",
       "dc908dda0b9344a953629b733820778880f3ceb421bb61b91cbd4c3e66256ce4"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "b79030c9b16ebef89473d1d32f9ae635dac6246027f0ea9172e57bb5bf775014"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff",
       "97f1c76c2032d2156ad29314c7c5ef69620ab6f1d84d39f1ca08fdc3f033c0d6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto key = FixedFromHex<32>(c.key);
    auto input = FixedFromHex<16>(c.input);
    EXPECT_EQ(base::HexEncode(HSalsa20(key, input)), c.want);
  }
}

TEST(SecretboxTest, NaclVector) {
  auto key = FixedFromHex<kSecretboxKeySize>(kNaclKey);
  auto nonce = FixedFromHex<kSecretboxNonceSize>(kNaclNonce);
  base::Bytes message = FromHex(kNaclMessage);
  base::Bytes box = SecretboxSeal(message, nonce, key);
  EXPECT_EQ(base::HexEncode(box), kNaclBox);
  EXPECT_THAT(SecretboxOpen(FromHex(kNaclBox), nonce, key), Optional(message));
}

TEST(SecretboxTest, EmptyMessageIsATagAlone) {
  auto key = FixedFromHex<kSecretboxKeySize>(kNaclKey);
  auto nonce = FixedFromHex<kSecretboxNonceSize>(kNaclNonce);
  base::Bytes box = SecretboxSeal({}, nonce, key);
  EXPECT_EQ(base::HexEncode(box), "2539121d8e234e652d651fa4c8cff880");
  EXPECT_THAT(SecretboxOpen(box, nonce, key), Optional(base::Bytes{}));
}

// Many Salsa20 blocks, and a keystream offset (the 32 bytes of the Poly1305
// key) that is not a multiple of the block size.
TEST(SecretboxTest, LongMessageKnownAnswer) {
  std::array<uint8_t, kSecretboxKeySize> key;
  for (size_t i = 0; i < key.size(); i++) key[i] = static_cast<uint8_t>(0x80 + i);
  std::array<uint8_t, kSecretboxNonceSize> nonce;
  for (size_t i = 0; i < nonce.size(); i++) nonce[i] = static_cast<uint8_t>(i * 7);
  base::Bytes message(4100);
  for (size_t i = 0; i < message.size(); i++) message[i] = static_cast<uint8_t>(i * 31 + 5);

  base::Bytes box = SecretboxSeal(message, nonce, key);
  ASSERT_EQ(box.size(), message.size() + kSecretboxOverhead);
  EXPECT_EQ(base::HexEncode(std::span(box).first(16)), "4634980312cbd49592d98668a2ab4094");
  EXPECT_EQ(base::HexEncode(SHA256(box)), "d500cde7fcf4e611ab5d70029ebc098b9322a5171817bfd53a7552b46caaa6ec");
  EXPECT_THAT(SecretboxOpen(box, nonce, key), Optional(message));
}

TEST(SecretboxTest, RoundTripsAcrossBlockBoundaries) {
  auto key = FixedFromHex<kSecretboxKeySize>(kNaclKey);
  auto nonce = FixedFromHex<kSecretboxNonceSize>(kNaclNonce);
  for (size_t size : {1, 31, 32, 33, 63, 64, 65, 95, 96, 97, 127, 128, 129, 1000}) {
    SCOPED_TRACE(size);
    base::Bytes message(size);
    for (size_t i = 0; i < size; i++) message[i] = static_cast<uint8_t>(i);
    base::Bytes box = SecretboxSeal(message, nonce, key);
    ASSERT_EQ(box.size(), size + kSecretboxOverhead);
    EXPECT_NE(base::Bytes(box.begin() + kSecretboxOverhead, box.end()), message);
    EXPECT_THAT(SecretboxOpen(box, nonce, key), Optional(message));
  }
}

TEST(SecretboxTest, TamperedBoxesDoNotOpen) {
  auto key = FixedFromHex<kSecretboxKeySize>(kNaclKey);
  auto nonce = FixedFromHex<kSecretboxNonceSize>(kNaclNonce);
  const base::Bytes box = FromHex(kNaclBox);
  auto flipped = [&](size_t byte, uint8_t bit) {
    base::Bytes b = box;
    b[byte] ^= bit;
    return b;
  };
  auto otherNonce = nonce;
  otherNonce[23] ^= 1;
  auto otherPrefixNonce = nonce;
  otherPrefixNonce[0] ^= 0x80;
  auto otherKey = key;
  otherKey[31] ^= 0x80;
  base::Bytes truncated(box.begin(), box.end() - 1);
  base::Bytes extended = box;
  extended.push_back(0);

  struct Case {
    const char* name;
    base::Bytes box;
    std::array<uint8_t, kSecretboxNonceSize> nonce;
    std::array<uint8_t, kSecretboxKeySize> key;
  } cases[] = {
      {"tag first bit", flipped(0, 0x01), nonce, key},
      {"tag last bit", flipped(15, 0x80), nonce, key},
      {"ciphertext first bit", flipped(16, 0x01), nonce, key},
      {"ciphertext last bit", flipped(box.size() - 1, 0x80), nonce, key},
      {"nonce's Salsa20 part", box, otherNonce, key},
      {"nonce's HSalsa20 part", box, otherPrefixNonce, key},
      {"key", box, nonce, otherKey},
      {"one byte short", truncated, nonce, key},
      {"one byte long", extended, nonce, key},
      {"empty message's box, other nonce", FromHex("2539121d8e234e652d651fa4c8cff880"), otherNonce, key},
      {"tag only, 16 bytes of zeros", base::Bytes(16), nonce, key},
      {"15 bytes", base::Bytes(box.begin(), box.begin() + 15), nonce, key},
      {"empty", {}, nonce, key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SecretboxOpen(c.box, c.nonce, c.key), std::nullopt);
  }
  // The untouched box still opens, so the failures above are the tampering.
  EXPECT_TRUE(SecretboxOpen(box, nonce, key).has_value());
}

}  // namespace
}  // namespace crypto
