#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <concepts>
#include <string>

#include "harness/result_matchers.h"
#include "types/key/key.h"

namespace key {
namespace {

// Describes one key type to the typed tests. kPrefix is only declared here, so a new form also
// needs its own specialization below or the program will not link.
template <typename K, size_t N>
struct Form {
  using Key = K;
  static constexpr size_t kSize = N;
  static const char* const kPrefix;
};

using NodePublicForm = Form<NodePublic, 32>;
using NodePrivateForm = Form<NodePrivate, 32>;
using MachinePublicForm = Form<MachinePublic, 32>;
using MachinePrivateForm = Form<MachinePrivate, 32>;
using DiscoPublicForm = Form<DiscoPublic, 32>;
using NLPrivateForm = Form<NLPrivate, 64>;
// The prefixes are spelled out here and not taken from hex.h, so changing a constant there makes
// these tests fail.
template <>
const char* const NodePublicForm::kPrefix = "nodekey:";
template <>
const char* const NodePrivateForm::kPrefix = "privkey:";
template <>
const char* const MachinePublicForm::kPrefix = "mkey:";
template <>
const char* const MachinePrivateForm::kPrefix = "privkey:";
template <>
const char* const DiscoPublicForm::kPrefix = "discokey:";
template <>
const char* const NLPrivateForm::kPrefix = "nlpriv:";

// Supplies each typed test with the key type, the prefix and a sample key of the right size for
// the form F.
template <typename F>
class KeyTextTest : public testing::Test {
 protected:
  using Key = typename F::Key;
  using Raw = std::array<uint8_t, F::kSize>;
  static std::string Prefix() { return F::kPrefix; }
  // Bytes 0x01, 0x23, ... wrapping, so every nibble value appears.
  static Raw Pattern() {
    Raw raw;
    // Index 7 gives 0xee + 0x01 = 0xef; index 8 gives 0x111, which the cast cuts down to 0x11.
    for (size_t i = 0; i < raw.size(); i++) raw[i] = static_cast<uint8_t>(i * 0x22 + 0x01);
    return raw;
  }
  // Encodes the pattern without calling appendHexKey, so the expected text does not depend on the
  // code under test.
  static std::string PatternDigits() {
    std::string s;
    for (uint8_t b : Pattern()) {
      const char* d = "0123456789abcdef";
      s += d[b >> 4];
      s += d[b & 15];
    }
    return s;
  }
};

using AllForms = testing::Types<NodePublicForm, NodePrivateForm, MachinePublicForm, MachinePrivateForm, DiscoPublicForm,
                                NLPrivateForm>;
// Each TYPED_TEST below is instantiated once for every form in the list.
TYPED_TEST_SUITE(KeyTextTest, AllForms);

TYPED_TEST(KeyTextTest, ZeroKeyIsAllZeroDigits) {
  typename TestFixture::Key zero;
  EXPECT_EQ(zero.MarshalText(), this->Prefix() + std::string(2 * TypeParam::kSize, '0'));
}

TYPED_TEST(KeyTextTest, WritesPrefixAndLowerCaseDigits) {
  auto k = TestFixture::Key::FromRaw(this->Pattern());
  std::string want = this->Prefix() + this->PatternDigits();
  EXPECT_EQ(k.MarshalText(), want);
  // The text already in the buffer has to survive the append.
  std::string out = "x=";
  k.AppendText(out);
  EXPECT_EQ(out, "x=" + want);
}

TYPED_TEST(KeyTextTest, ParsesEitherCaseAndWritesLowerCase) {
  std::string digits = this->PatternDigits();
  std::string upper = digits;
  // std::toupper is defined only for unsigned char values and EOF, hence the inner cast. Decimal
  // digits pass through unchanged.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Makes sure the pattern contains letters; otherwise both rounds of the loop would parse the
  // same text.
  ASSERT_NE(upper, digits);
  for (const std::string& d : {digits, upper}) {
    SCOPED_TRACE(d);
    typename TestFixture::Key k;
    ASSERT_TRUE(k.UnmarshalText(this->Prefix() + d).has_value());
    EXPECT_EQ(k.Raw(), this->Pattern());
    EXPECT_EQ(k.MarshalText(), this->Prefix() + digits);
  }
}

TYPED_TEST(KeyTextTest, RejectsOtherPrefixesAndSizes) {
  const size_t want = 2 * TypeParam::kSize;
  std::string prefixError = "key hex string doesn't have expected type prefix " + this->Prefix();
  std::string upperPrefix = this->Prefix();
  for (char& c : upperPrefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {upperPrefix + std::string(want, '0'), prefixError},
      {"x" + this->Prefix() + std::string(want, '0'), prefixError},
      {this->Prefix().substr(0, this->Prefix().size() - 1), prefixError},
      {this->Prefix() + std::string(want - 1, '0'),
       "key hex has the wrong size, got " + std::to_string(want - 1) + " want " + std::to_string(want)},
      {this->Prefix() + std::string(want + 2, '0'),
       "key hex has the wrong size, got " + std::to_string(want + 2) + " want " + std::to_string(want)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto k = TestFixture::Key::FromRaw(this->Pattern());
    auto r = k.UnmarshalText(c.text);
    EXPECT_THAT(r, harness::FailedWithMessage(c.want));
    EXPECT_EQ(k.Raw(), this->Pattern()) << "a rejected text changed the key";
  }
}

// The shapes the JSON layer relies on to treat a type as text.
template <typename K>
concept TextKey = requires(K k, const K ck, std::string& out, std::string_view text) {
  { ck.AppendText(out) } -> std::same_as<void>;
  { ck.MarshalText() } -> std::same_as<std::string>;
  { k.UnmarshalText(text) } -> std::same_as<base::Result<void>>;
};

TYPED_TEST(KeyTextTest, HasTheTextShape) {
  static_assert(TextKey<typename TestFixture::Key>);
  // The object consists of the key bytes alone, with no further members or padding.
  static_assert(sizeof(typename TestFixture::Key) == TypeParam::kSize);
}

TEST(KeyTextAcrossTypesTest, PublicKeysStringIsTheText) {
  std::array<uint8_t, 32> raw;
  raw.fill(0x5a);
  std::string digits;
  for (int i = 0; i < 32; i++) digits += "5a";
  EXPECT_EQ(NodePublic::FromRaw(raw).String(), "nodekey:" + digits);
  EXPECT_EQ(MachinePublic::FromRaw(raw).String(), "mkey:" + digits);
  EXPECT_EQ(DiscoPublic::FromRaw(raw).String(), "discokey:" + digits);
}

TEST(KeyTextAcrossTypesTest, NodeAndMachinePrivateShareTheirText) {
  std::array<uint8_t, 32> raw;
  raw.fill(0x3c);
  std::string nodeText = NodePrivate::FromRaw(raw).MarshalText();
  MachinePrivate m;
  ASSERT_TRUE(m.UnmarshalText(nodeText).has_value());
  EXPECT_EQ(m.Raw(), raw);
  EXPECT_EQ(m.MarshalText(), nodeText);

  // The other direction uses a different byte, so the result cannot be left over from the first
  // half.
  raw.fill(0xc3);
  std::string machineText = MachinePrivate::FromRaw(raw).MarshalText();
  NodePrivate n;
  ASSERT_TRUE(n.UnmarshalText(machineText).has_value());
  EXPECT_EQ(n.Raw(), raw);
}

TEST(KeyTextAcrossTypesTest, NetworkLockKeyWantsAll128Digits) {
  NLPrivate k;
  auto r = k.UnmarshalText("nlpriv:" + std::string(64, 'f'));
  EXPECT_THAT(r, harness::FailedWithMessage("key hex has the wrong size, got 64 want 128"));
  EXPECT_TRUE(k.IsZero());
}

TEST(KeyTextAcrossTypesTest, PublicTextsDoNotCrossParse) {
  std::string node = NodePublic().MarshalText();
  DiscoPublic d;
  auto r = d.UnmarshalText(node);
  ASSERT_THAT(r, harness::FailedWithMessage("key hex string doesn't have expected type prefix discokey:"));
  MachinePublic m;
  r = m.UnmarshalText(node);
  EXPECT_THAT(r, harness::FailedWithMessage("key hex string doesn't have expected type prefix mkey:"));
}

}  // namespace
}  // namespace key
