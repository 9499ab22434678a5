#include "harness/result_matchers.h"
#include "types/key/node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "base/encoding.h"

namespace key {
namespace {

std::array<uint8_t, 32> RawFromHex(std::string_view hex) {
  std::array<uint8_t, 32> raw{};
  auto bytes = base::HexDecode(hex);
  // EXPECT is used because ASSERT cannot return from a function with a result. Malformed hex is
  // recorded as a failure and the all-zero array is returned.
  EXPECT_TRUE(bytes.has_value() && bytes->size() == raw.size()) << hex;
  if (bytes && bytes->size() == raw.size()) std::copy(bytes->begin(), bytes->end(), raw.begin());
  return raw;
}

std::array<uint8_t, 32> Filled(uint8_t b) {
  std::array<uint8_t, 32> raw;
  raw.fill(b);
  return raw;
}

TEST(NodePublicTest, ZeroKey) {
  NodePublic k;
  EXPECT_TRUE(k.IsZero());
  EXPECT_EQ(k.String(), "nodekey:" + std::string(64, '0'));
  // Only the last byte is set, so IsZero has to look at all 32 bytes to get this right.
  EXPECT_FALSE(NodePublic::FromRaw(RawFromHex(std::string(62, '0') + "01")).IsZero());
}

TEST(NodePublicTest, UpperCaseDigitsParseAndWriteBackLower) {
  NodePublic k;
  ASSERT_TRUE(k.UnmarshalText("nodekey:" + std::string(64, 'A')).has_value());
  // Each pair "AA" gives 10 << 4 | 10, which is 0xaa.
  EXPECT_EQ(k.Raw(), Filled(0xaa));
  EXPECT_EQ(k.String(), "nodekey:" + std::string(64, 'a'));
}

TEST(NodePublicTest, CapitalPrefixFails) {
  NodePublic k;
  auto r = k.UnmarshalText("NODEKEY:" + std::string(64, '1'));
  EXPECT_THAT(r, harness::FailedWithMessage("key hex string doesn't have expected type prefix nodekey:"));
}

TEST(NodePublicTest, ShortTextLeavesKeyUnchanged) {
  auto k = NodePublic::FromRaw(Filled(0x42));
  auto r = k.UnmarshalText("nodekey:" + std::string(63, '1'));
  EXPECT_THAT(r, harness::FailedWithMessage("key hex has the wrong size, got 63 want 64"));
  EXPECT_EQ(k.Raw(), Filled(0x42));
}

TEST(NodePublicTest, BadFinalDigitsLeaveFirst31BytesReplaced) {
  auto k = NodePublic::FromRaw(Filled(0x42));
  auto r = k.UnmarshalText("nodekey:" + std::string(62, '7') + "zz");
  EXPECT_THAT(r, harness::FailedWithMessage("invalid hex character in key"));
  std::array<uint8_t, 32> want = Filled(0x77);
  want[31] = 0x42;
  EXPECT_EQ(k.Raw(), want);
}

TEST(NodePublicTest, BinaryForm) {
  std::array<uint8_t, 32> raw;
  // Runs from 0xe0 to 0xff without wrapping, so the bytes are all different and a shifted or
  // reordered copy would be noticed.
  for (size_t i = 0; i < raw.size(); i++) raw[i] = static_cast<uint8_t>(0xe0 + i);
  base::Bytes bin = NodePublic::FromRaw(raw).MarshalBinary();
  ASSERT_EQ(bin.size(), 34u);
  // The ASCII codes of 'n' and 'p'.
  EXPECT_EQ(bin[0], 0x6e);
  EXPECT_EQ(bin[1], 0x70);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), bin.begin() + 2));

  NodePublic back;
  ASSERT_TRUE(back.UnmarshalBinary(bin).has_value());
  EXPECT_EQ(back.Raw(), raw);
}

TEST(NodePublicTest, BinaryFormErrors) {
  auto withPrefix = [](std::string_view prefix, size_t keyBytes) {
    base::Bytes b(prefix.begin(), prefix.end());
    b.resize(b.size() + keyBytes, 0x11);
    return b;
  };
  struct Case {
    std::string name;
    base::Bytes input;
    std::string want;
  } cases[] = {
      {"empty", {}, "missing/incorrect type prefix np"},
      {"single byte", {0x6e}, "missing/incorrect type prefix np"},
      {"wrong prefix", withPrefix("nq", 32), "missing/incorrect type prefix np"},
      {"upper-case prefix", withPrefix("NP", 32), "missing/incorrect type prefix np"},
      {"prefix only", withPrefix("np", 0), "incorrect len for NodePublic (2 != 34)"},
      {"33 bytes", withPrefix("np", 31), "incorrect len for NodePublic (33 != 34)"},
      {"35 bytes", withPrefix("np", 33), "incorrect len for NodePublic (35 != 34)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = NodePublic::FromRaw(Filled(0x42));
    auto r = k.UnmarshalBinary(c.input);
    EXPECT_THAT(r, harness::FailedWithMessage(c.want));
    EXPECT_EQ(k.Raw(), Filled(0x42));
  }
}

TEST(NodePublicTest, OrdersBytewiseAsMapKey) {
  // After the next two lines low is 01 ff ff ... and high is 02 00 00 ..., so the first byte must
  // decide. Comparing from the last byte would reverse the two.
  std::array<uint8_t, 32> low = Filled(0xff), high = Filled(0x00);
  low[0] = 0x01;
  high[0] = 0x02;
  std::map<NodePublic, int> m;
  m[NodePublic::FromRaw(high)] = 2;
  m[NodePublic::FromRaw(low)] = 1;
  m[NodePublic()] = 0;
  // An equal key replaces the value 1 with 10 and adds no entry, hence the size of 3 below.
  m[NodePublic::FromRaw(low)] = 10;
  ASSERT_EQ(m.size(), 3u);
  auto it = m.begin();
  EXPECT_TRUE(it->first.IsZero());
  EXPECT_EQ((++it)->second, 10);
  EXPECT_EQ((++it)->second, 2);
  EXPECT_NE(NodePublic::FromRaw(low), NodePublic::FromRaw(high));
  EXPECT_EQ(NodePublic::FromRaw(low), NodePublic::FromRaw(low));
}

// RFC 7748 section 6.1, Alice's and Bob's key pairs.
struct KeyPair {
  // Both strings are bare digits; the test puts the type prefix in front.
  const char* privateHex;
  const char* publicHex;
};
const KeyPair kPairs[] = {
    {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
     "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
    {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
     "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
};

TEST(NodePrivateTest, PublicIsX25519OfTheBasePoint) {
  for (const auto& p : kPairs) {
    SCOPED_TRACE(p.publicHex);
    NodePrivate k;
    ASSERT_TRUE(k.UnmarshalText(std::string("privkey:") + p.privateHex).has_value());
    EXPECT_EQ(k.Public().String(), std::string("nodekey:") + p.publicHex);
    // The stored bytes stay unclamped.
    EXPECT_EQ(k.MarshalText(), std::string("privkey:") + p.privateHex);
  }
}

TEST(NodePrivateDeathTest, PublicOfZeroKeyStops) {
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test program
  // itself.
  EXPECT_EXIT(NodePrivate().Public(), testing::ExitedWithCode(1), "can't take the public key of a zero NodePrivate");
}

}  // namespace
}  // namespace key
