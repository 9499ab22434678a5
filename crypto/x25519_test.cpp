#include "crypto/x25519.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"

namespace crypto {
namespace {

X25519Key FromHex(std::string_view hex) {
  auto bytes = base::HexDecode(hex);
  EXPECT_TRUE(bytes.has_value()) << hex;
  X25519Key k{};
  if (bytes && bytes->size() == k.size()) std::copy(bytes->begin(), bytes->end(), k.begin());
  return k;
}

std::string Hex(const X25519Key& k) { return base::HexEncode(k); }

// RFC 7748 section 6.1.
const char kAlicePrivate[] = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const char kAlicePublic[] = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const char kBobPrivate[] = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
const char kBobPublic[] = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
const char kShared[] = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

TEST(X25519Test, Rfc7748FunctionVectors) {
  struct Case {
    const char* scalar;
    const char* point;
    const char* want;
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // The point's top bit is set here and must be ignored.
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Hex(X25519(FromHex(c.scalar), FromHex(c.point))), c.want);
  }
}

TEST(X25519Test, Rfc7748Iterations) {
  X25519Key k = {9};
  X25519Key u = {9};
  for (int i = 1; i <= 1000; i++) {
    X25519Key next = X25519(k, u);
    u = k;
    k = next;
    if (i == 1) {
      EXPECT_EQ(Hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(Hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519Test, Rfc7748DiffieHellman) {
  X25519Key alice = FromHex(kAlicePrivate);
  X25519Key bob = FromHex(kBobPrivate);
  EXPECT_EQ(Hex(X25519Base(alice)), kAlicePublic);
  EXPECT_EQ(Hex(X25519Base(bob)), kBobPublic);
  EXPECT_EQ(Hex(X25519(alice, FromHex(kBobPublic))), kShared);
  EXPECT_EQ(Hex(X25519(bob, FromHex(kAlicePublic))), kShared);
}

TEST(X25519Test, CallersScalarIsNotClamped) {
  // Alice's key has bits set that clamping clears.
  X25519Key alice = FromHex(kAlicePrivate);
  ASSERT_NE(alice[0] & 7, 0);
  X25519Base(alice);
  EXPECT_EQ(Hex(alice), kAlicePrivate);
}

TEST(X25519Test, ClampedAndUnclampedScalarsAgree) {
  X25519Key scalar = FromHex(kAlicePrivate);
  X25519Key clamped = scalar;
  clamped[0] &= 248;
  clamped[31] = (clamped[31] & 127) | 64;
  ASSERT_NE(clamped, scalar);
  EXPECT_EQ(X25519Base(clamped), X25519Base(scalar));
  // Flipping a bit that clamping does not touch changes the result.
  X25519Key other = scalar;
  other[15] ^= 1;
  EXPECT_NE(X25519Base(other), X25519Base(scalar));
}

TEST(X25519Test, NonCanonicalPointIsReduced) {
  // p + 2 and 2 are the same field element.
  X25519Key p_plus_2;
  p_plus_2.fill(0xff);
  p_plus_2[0] = 0xef;
  p_plus_2[31] = 0x7f;
  X25519Key two = {2};
  X25519Key scalar = FromHex(kBobPrivate);
  EXPECT_EQ(X25519(scalar, p_plus_2), X25519(scalar, two));
}

TEST(X25519Test, ConcurrentUseGivesTheSameAnswers) {
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (size_t i = 0; i < got.size(); i++) {
    threads.emplace_back([&got, i] {
      X25519Key k = FromHex(i % 2 == 0 ? kAlicePrivate : kBobPrivate);
      for (int round = 0; round < 20; round++) got[i] = Hex(X25519Base(k));
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i], i % 2 == 0 ? kAlicePublic : kBobPublic);
  }
}

}  // namespace
}  // namespace crypto
