#include "crypto/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace crypto {
namespace {

TEST(RandomBytesTest, FillsExactlyTheGivenSpan) {
  std::array<uint8_t, 48> buf;
  buf.fill(0);
  RandomBytes(std::span(buf).subspan(8, 32));
  EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 8, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(buf.begin() + 40, buf.end(), [](uint8_t b) { return b == 0; }));
  // 32 zero bytes from a working generator: chance 2^-256.
  EXPECT_FALSE(std::all_of(buf.begin() + 8, buf.begin() + 40, [](uint8_t b) { return b == 0; }));
}

TEST(RandomBytesTest, CallsDiffer) {
  std::array<uint8_t, 32> a{}, b{};
  RandomBytes(a);
  RandomBytes(b);
  EXPECT_NE(a, b);
}

TEST(RandomBytesTest, ByteValuesAreSpread) {
  // A stuck or badly biased source shows here. A fair one leaves a value
  // unseen in 4096 draws about once in 30000 runs; 56 unseen never happens.
  std::array<uint8_t, 4096> buf{};
  RandomBytes(buf);
  std::array<bool, 256> seen{};
  for (uint8_t b : buf) seen[b] = true;
  EXPECT_GE(std::count(seen.begin(), seen.end(), true), 200);
}

TEST(RandomBytesTest, EmptySpanWritesNothing) {
  RandomBytes(std::span<uint8_t>());  // no storage at all
  // Empty spans inside a buffer, at its start, middle and end: a stray byte
  // written at any of them shows.
  std::array<uint8_t, 64> buf{};
  for (size_t at : {size_t{0}, size_t{1}, size_t{31}, size_t{63}}) {
    SCOPED_TRACE(at);
    RandomBytes(std::span(buf).subspan(at, 0));
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
  }
}

[[noreturn]] void DrawOnceAndExit() {
  uint8_t buf[32];
  RandomBytes(buf);
  std::fflush(stderr);
  std::_Exit(0);
}

// The first use seeds the generator, and libgcrypt's seeding code likes to
// print advice; a fresh process shows whether any of it reaches stderr.
TEST(RandomBytesDeathTest, FirstUseWritesNothingOnStderr) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DrawOnceAndExit(), testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace crypto
