/*
 * Checks the hexadecimal text form of keys from single digits up to whole keys: decoding a
 * character, writing a prefix with digits, and parsing it back. The failure tests pin down both
 * the message and which bytes of the destination have changed, because parsing writes straight
 * into the caller's array.
 */
#include "harness/result_matchers.h"
#include "types/key/hex.h"

#include <gtest/gtest.h>

#include <array>

namespace key {
namespace {

// The invalid cases include the neighbours of each valid range: '/' and ':' around 0-9, '@' and
// 'G' around A-F, '`' and 'g' around a-f.
TEST(FromHexCharTest, DigitsOfEitherCase) {
  struct Case {
    char c;
    int want;  // -1: invalid
  } cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},  {'A', 10},    {'F', 15},    {'7', 7},
      {'c', 12}, {'D', 13}, {'/', -1}, {':', -1},  {'@', -1},    {'G', -1},    {'`', -1},
      {'g', -1}, {'x', -1}, {' ', -1}, {'\0', -1}, {'\xc3', -1}, {'\xff', -1},
  };
  for (const auto& c : cases) {
    // Going through unsigned char prints '\xc3' as 195 even where char is signed, and shows '\0'
    // as a number.
    SCOPED_TRACE(testing::Message() << "char " << static_cast<int>(static_cast<unsigned char>(c.c)));
    std::optional<uint8_t> got = fromHexChar(c.c);
    if (c.want < 0) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(AppendHexKeyTest, AppendsPrefixAndLowerCaseDigits) {
  // 0x00 and 0x0f would expose a dropped leading zero, and 0x0f beside 0xf0 would expose swapped
  // nibbles.
  const std::array<uint8_t, 6> key = {0x00, 0x0f, 0xf0, 0xff, 0x12, 0xab};
  std::string out = "before|";
  appendHexKey(out, "pfx:", key);
  EXPECT_EQ(out, "before|pfx:000ff0ff12ab");
  EXPECT_EQ(hexKeyText("pfx:", key), "pfx:000ff0ff12ab");
}

// The rows follow the order of the checks: prefix, then length, then digits. "0x" plus 62 digits
// is 64 characters, so it passes the length check and fails on the 'x'.
TEST(ParseHexTest, Errors) {
  const std::string digits64(64, '1');
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", "key hex string doesn't have expected type prefix pfx:"},
      {"pfx", "key hex string doesn't have expected type prefix pfx:"},
      {"PFX:" + digits64, "key hex string doesn't have expected type prefix pfx:"},
      {" pfx:" + digits64, "key hex string doesn't have expected type prefix pfx:"},
      {"\"pfx:" + digits64 + "\"", "key hex string doesn't have expected type prefix pfx:"},
      {"pfx:", "key hex has the wrong size, got 0 want 64"},
      {"pfx:" + digits64 + "\n", "key hex has the wrong size, got 65 want 64"},
      {"pfx:" + digits64 + "00", "key hex has the wrong size, got 66 want 64"},
      {"pfx:0x" + digits64.substr(2), "invalid hex character in key"},
      {"pfx:" + digits64.substr(1) + "g", "invalid hex character in key"},
      {"pfx:" + digits64.substr(2) + " 1", "invalid hex character in key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::array<uint8_t, 32> key{};
    auto r = parseHex(key, c.text, "pfx:");
    EXPECT_THAT(r, harness::FailedWithMessage(c.want));
  }
}

TEST(ParseHexTest, PrefixAndSizeFailuresWriteNothing) {
  // The digits are all valid zeros, so any early write would turn a 0xee byte into 0x00 and be
  // seen.
  for (std::string text : {"PFX:" + std::string(64, '0'), "pfx:" + std::string(62, '0')}) {
    SCOPED_TRACE(text);
    std::array<uint8_t, 32> key;
    key.fill(0xee);
    ASSERT_FALSE(parseHex(key, text, "pfx:").has_value());
    for (uint8_t b : key) EXPECT_EQ(b, 0xee);
  }
}

TEST(ParseHexTest, BadDigitLeavesEarlierBytesReplaced) {
  struct Case {
    std::string digits;
    size_t replaced;  // bytes written before the failure
  } cases[] = {
      {"zz" + std::string(6, '0'), 0},
      {"a0"
       "bz"
       "00"
       "00",
       1},  // bad low digit: byte 1 not written
      {"a0"
       "b0"
       "z0"
       "00",
       2},  // bad high digit
      {"a0"
       "b0"
       "c0"
       "0z",
       3},  // the very last digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digits);
    std::array<uint8_t, 4> key;
    key.fill(0xee);
    auto r = parseHex(key, "k:" + c.digits, "k:");
    EXPECT_THAT(r, harness::FailedWithMessage("invalid hex character in key"));
    const uint8_t written[] = {0xa0, 0xb0, 0xc0};
    for (size_t i = 0; i < key.size(); i++) {
      // For "a0bz0000" replaced is 1, so byte 0 must be 0xa0 and bytes 1 to 3 still 0xee. No row
      // has replaced above 3, which keeps the index inside written.
      EXPECT_EQ(key[i], i < c.replaced ? written[i] : 0xee) << "byte " << i;
    }
  }
}

// The pair "aB" mixes cases within one byte and gives 0xab, so each digit is decoded on its own.
TEST(ParseHexTest, MixedCaseDecodes) {
  std::array<uint8_t, 4> key{};
  ASSERT_TRUE(parseHex(key, "k:aBcD09Ef", "k:").has_value());
  EXPECT_EQ(key, (std::array<uint8_t, 4>{0xab, 0xcd, 0x09, 0xef}));
}

}  // namespace
}  // namespace key
