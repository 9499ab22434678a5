/*
 * Checks the constant-time comparison directly and through the key types' IsZero and Equal, mostly
 * with inputs that differ in a single byte, so that a loop that misses a byte is caught. The
 * static assertions stop the build if a private key type gains an ordinary operator==, while the
 * public types must keep theirs.
 */
#include "types/key/constant_time.h"

#include <gtest/gtest.h>

#include <concepts>

#include "types/key/key.h"

namespace key {
namespace {

static_assert(!std::equality_comparable<NodePrivate>, "private keys compare only in constant time");
static_assert(!std::equality_comparable<MachinePrivate>, "private keys compare only in constant time");
static_assert(!std::equality_comparable<NLPrivate>, "private keys compare only in constant time");
static_assert(std::equality_comparable<NodePublic> && std::totally_ordered<NodePublic>);
static_assert(std::equality_comparable<MachinePublic> && std::equality_comparable<DiscoPublic>);

// Keys that differ from the base key (bytes 0x5c) in one byte at `pos`.
template <size_t N>
std::array<uint8_t, N> DifferAt(size_t pos, uint8_t xorMask) {
  std::array<uint8_t, N> raw;
  raw.fill(0x5c);
  // A position of N or more changes nothing: DifferAt<32>(32, 0) is the plain base key, while
  // DifferAt<32>(31, 0x01) ends in 0x5d.
  if (pos < N) raw[pos] ^= xorMask;
  return raw;
}

TEST(ConstantTimeTest, EqualFindsADifferenceAnywhere) {
  auto base = DifferAt<32>(32, 0);
  EXPECT_TRUE(constantTimeEqual(base, base));
  for (size_t pos : {size_t{0}, size_t{1}, size_t{16}, size_t{31}}) {
    // The accumulated difference equals the mask. For 0x01, (1 - 1) >> 8 is 0, and for 0xff, 254
    // >> 8 is 0; only a difference of 0 wraps round and sets the result bit.
    for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xff}}) {
      SCOPED_TRACE(testing::Message() << "byte " << pos << " mask " << int(mask));
      EXPECT_FALSE(constantTimeEqual(base, DifferAt<32>(pos, mask)));
    }
  }
  // With empty spans the loop never runs, so the difference stays 0 and they count as equal.
  EXPECT_TRUE(constantTimeEqual(std::span<const uint8_t>(), std::span<const uint8_t>()));
}

TEST(ConstantTimeTest, IsZeroLooksAtEveryByte) {
  EXPECT_TRUE(constantTimeIsZero(std::array<uint8_t, 64>{}));
  // Bytes 31 and 32 sit either side of the middle, so a check of only the first 32 bytes would
  // fail here.
  for (size_t pos : {size_t{0}, size_t{31}, size_t{32}, size_t{63}}) {
    SCOPED_TRACE(pos);
    std::array<uint8_t, 64> raw{};
    raw[pos] = 0x01;
    EXPECT_FALSE(constantTimeIsZero(raw));
    EXPECT_FALSE(NLPrivate::FromRaw(raw).IsZero());
  }
  EXPECT_TRUE(NLPrivate().IsZero());
}

TEST(PrivateKeyTest, IsZeroAndEqual) {
  std::array<uint8_t, 32> lastByteOnly{};
  // With just the last byte set, an IsZero that stopped short of it would report no key.
  lastByteOnly[31] = 0x80;
  EXPECT_TRUE(NodePrivate().IsZero());
  EXPECT_TRUE(MachinePrivate().IsZero());
  EXPECT_FALSE(NodePrivate::FromRaw(lastByteOnly).IsZero());
  EXPECT_FALSE(MachinePrivate::FromRaw(lastByteOnly).IsZero());

  auto a = DifferAt<32>(32, 0), b = DifferAt<32>(31, 0x01);
  EXPECT_TRUE(NodePrivate::FromRaw(a).Equal(NodePrivate::FromRaw(a)));
  EXPECT_FALSE(NodePrivate::FromRaw(a).Equal(NodePrivate::FromRaw(b)));
  EXPECT_TRUE(MachinePrivate::FromRaw(b).Equal(MachinePrivate::FromRaw(b)));
  EXPECT_FALSE(MachinePrivate::FromRaw(b).Equal(MachinePrivate::FromRaw(a)));
  EXPECT_FALSE(NodePrivate().Equal(NodePrivate::FromRaw(lastByteOnly)));
}

TEST(PublicKeyTest, IsZero) {
  std::array<uint8_t, 32> firstByteOnly{};
  firstByteOnly[0] = 1;
  EXPECT_TRUE(DiscoPublic().IsZero());
  EXPECT_FALSE(DiscoPublic::FromRaw(firstByteOnly).IsZero());
  EXPECT_FALSE(NodePublic::FromRaw(firstByteOnly).IsZero());
}

}  // namespace
}  // namespace key
