#include "crypto/hmac.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.h"

namespace crypto {
namespace {

base::Bytes Repeat(uint8_t b, size_t n) { return base::Bytes(n, b); }

base::Bytes Text(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

std::string Hex(const SHA256Digest& d) { return base::HexEncode(d); }

TEST(HMACSHA256Test, Rfc4231Vectors) {
  base::Bytes counting;
  for (uint8_t b = 1; b <= 25; b++) counting.push_back(b);
  struct Case {
    const char* name;
    base::Bytes key;
    base::Bytes data;
    // Case 5 gives only the first 128 bits.
    std::string want;
  } cases[] = {
      {"1", Repeat(0x0b, 20), Text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2 (key shorter than the output)", Text("Jefe"), Text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", Repeat(0xaa, 20), Repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", counting, Repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5 (truncated)", Repeat(0x0c, 20), Text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {"6 (key longer than a block)", Repeat(0xaa, 131), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7 (key and data longer than a block)", Repeat(0xaa, 131),
       Text("This is a test using a larger than block-size key and a larger than block-size data. The key "
            "needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(HMACSHA256(c.key, {c.data})).substr(0, c.want.size()), c.want);
  }
}

TEST(HMACSHA256Test, EmptyKey) {
  EXPECT_EQ(Hex(HMACSHA256({}, {})), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(Hex(HMACSHA256({}, {base::AsBytes("The quick brown fox jumps over the lazy dog")})),
            "fb011e6154a19b9a4c767373c305275a5a69e8b68b0b4c9200c383dced19a416");
  // Zero padding makes every all-zero key up to a block the empty key, and
  // no other key.
  base::Bytes data = Repeat(0x5a, 10);
  SHA256Digest empty = HMACSHA256({}, {data});
  EXPECT_EQ(HMACSHA256(Repeat(0, 1), {data}), empty);
  EXPECT_EQ(HMACSHA256(Repeat(0, 64), {data}), empty);
  EXPECT_NE(HMACSHA256(Repeat(1, 1), {data}), empty);
}

TEST(HMACSHA256Test, PartsAreConcatenated) {
  base::Bytes key = Repeat(0x0b, 20);
  SHA256Digest whole = HMACSHA256(key, {base::AsBytes("Hi There")});
  EXPECT_EQ(HMACSHA256(key, {base::AsBytes("Hi"), base::AsBytes(" "), base::AsBytes("There")}), whole);
  EXPECT_EQ(HMACSHA256(key, {{}, base::AsBytes("Hi There"), {}}), whole);
  EXPECT_NE(HMACSHA256(key, {base::AsBytes("Hi There"), base::AsBytes("!")}), whole);
}

}  // namespace
}  // namespace crypto
