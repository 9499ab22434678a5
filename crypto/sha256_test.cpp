#include "crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/encoding.h"

namespace crypto {
namespace {

std::string Hex(const SHA256Digest& d) { return base::HexEncode(d); }

const std::string kMillionA(1000000, 'a');

struct Vector {
  std::string name;
  const std::string* input;
  std::string want;
};

// FIPS 180-2 appendix B plus the empty message.
const std::string kEmpty;
const std::string kAbc = "abc";
const std::string kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const Vector kVectors[] = {
    {"empty", &kEmpty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", &kAbc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", &kTwoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"million a", &kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(SHA256Test, KnownAnswers) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(Hex(SHA256(base::AsBytes(*v.input))), v.want);
  }
}

TEST(SHA256Test, HasherMatchesWhateverTheSplit) {
  for (const auto& v : kVectors) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}, size_t{333333}}) {
      SCOPED_TRACE(v.name + " in pieces of " + std::to_string(piece));
      if (piece == 1 && v.input->size() > 1000) continue;  // slow and adds nothing
      SHA256Hasher h;
      std::string_view rest = *v.input;
      while (!rest.empty()) {
        size_t n = std::min(piece, rest.size());
        h.Update(base::AsBytes(rest.substr(0, n)));
        rest.remove_prefix(n);
      }
      EXPECT_EQ(Hex(h.Finish()), v.want);
    }
  }
}

TEST(SHA256Test, FinishStartsAfresh) {
  SHA256Hasher h;
  h.Update(base::AsBytes("ab"));
  h.Update(base::AsBytes("c"));
  EXPECT_EQ(Hex(h.Finish()), kVectors[1].want);
  EXPECT_EQ(Hex(h.Finish()), kVectors[0].want);
  h.Update(base::AsBytes("abc"));
  EXPECT_EQ(Hex(h.Finish()), kVectors[1].want);
}

TEST(SHA256Test, MovedHasherKeepsItsState) {
  SHA256Hasher a;
  a.Update(base::AsBytes("a"));
  SHA256Hasher b = std::move(a);
  b.Update(base::AsBytes("bc"));
  SHA256Hasher c;
  c = std::move(b);
  EXPECT_EQ(Hex(c.Finish()), kVectors[1].want);
}

}  // namespace
}  // namespace crypto
