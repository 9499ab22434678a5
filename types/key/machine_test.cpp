/*
 * Checks the machine keys against a known X25519 key pair, the byte order of the text form, and
 * the process exit on a zero private key.
 */
#include "types/key/machine.h"

#include <gtest/gtest.h>

#include <string>

namespace key {
namespace {

TEST(MachinePrivateTest, PublicIsX25519OfTheBasePoint) {
  // RFC 7748 section 6.1, Alice's key pair.
  const std::string priv = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  MachinePrivate k;
  ASSERT_TRUE(k.UnmarshalText("privkey:" + priv).has_value());
  EXPECT_EQ(k.Public().String(), "mkey:8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  // Taking the public key must not alter the stored scalar: clamping would turn its first byte
  // 0x77 into 0x70.
  EXPECT_EQ(k.MarshalText(), "privkey:" + priv);
}

TEST(MachinePublicTest, TextRoundTrip) {
  // 32 digits make 16 bytes, so the change from 0x00 to 0xff falls between bytes 15 and 16.
  const std::string text = "mkey:" + std::string(32, '0') + std::string(32, 'f');
  MachinePublic k;
  ASSERT_TRUE(k.UnmarshalText(text).has_value());
  EXPECT_EQ(k.Raw()[15], 0x00);
  EXPECT_EQ(k.Raw()[16], 0xff);
  EXPECT_EQ(k.String(), text);
  EXPECT_NE(k, MachinePublic());
}

TEST(MachinePrivateDeathTest, PublicOfZeroKeyStops) {
  EXPECT_EXIT(MachinePrivate().Public(), testing::ExitedWithCode(1),
              "can't take the public key of a zero MachinePrivate");
}

}  // namespace
}  // namespace key
