/*
 * Tests the error, the hash names and the registry of platform constructors, using a fake key
 * whose whole state is one JSON string. The registry test looks at the empty slots first, then
 * registers and follows a key through loading, cloning and signing. The slots last for the whole
 * process, so the tests that register twice do so in a child process, which ends with the fatal
 * error under test.
 */
#include "types/key/hardware_attestation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "harness/result_matchers.h"

namespace key {
namespace {

// A stand-in for a platform key: it "loads" whatever non-null JSON it is given.
class FakeAttestationKey : public HardwareAttestationKey {
 public:
  FakeAttestationKey() = default;
  explicit FakeAttestationKey(std::string json) : json_(std::move(json)) {}

  // Copies the whole object, so the clone has its own json_ and later loads into either leave the
  // other alone.
  std::shared_ptr<HardwareAttestationKey> Clone() const override { return std::make_shared<FakeAttestationKey>(*this); }
  base::Result<void> Close() override { return {}; }
  bool IsZero() const override { return json_.empty(); }
  // An empty string is the "no key" state and is written as null, which UnmarshalJSON turns back
  // into the empty string, so the state survives a round trip.
  base::Result<std::string> MarshalJSON() const override { return json_.empty() ? std::string("null") : json_; }
  std::optional<ECDSAP256PublicKey> Public() const override {
    if (IsZero()) return std::nullopt;
    ECDSAP256PublicKey pub;
    pub.x.fill(0x01);
    pub.y.fill(0x02);
    return pub;
  }
  base::Result<base::Bytes> Sign(std::span<const uint8_t> digest, HashAlgorithm hash) override {
    // Having one refused hash lets the test see an error come back through the base class pointer.
    if (hash != HashAlgorithm::kSHA256) {
      return base::Errorf("fake key is restricted to SHA256, have %q", HashName(hash));
    }
    return base::Bytes(digest.begin(), digest.end());
  }
  base::Result<void> UnmarshalJSON(std::string_view json) override {
    json_ = json == "null" ? "" : std::string(json);
    return {};
  }

 private:
  std::string json_;
};

TEST(ErrKeyTypeNotSupportedTest, TextAndIdentity) {
  base::Error e = ErrKeyTypeNotSupported();
  EXPECT_EQ(e.Message(), "key type not supported on this platform");
  EXPECT_EQ(e.Identity(), &kErrKeyTypeNotSupported);
  // Wrapping with %w changes the message but keeps the identity, so Is still finds it.
  base::Error wrapped = base::Errorf("decoding key: %w", e);
  EXPECT_TRUE(wrapped.Is(kErrKeyTypeNotSupported));
  // The same words without the identity don't match: callers must test with Is, not compare
  // messages.
  EXPECT_FALSE(base::Error("key type not supported on this platform").Is(kErrKeyTypeNotSupported));
}

TEST(HashNameTest, Names) {
  EXPECT_EQ(HashName(HashAlgorithm::kSHA256), "SHA-256");
  EXPECT_EQ(HashName(HashAlgorithm::kSHA384), "SHA-384");
  EXPECT_EQ(HashName(HashAlgorithm::kSHA512), "SHA-512");
}

// The only test in this program that registers outside a death test. The
// slots are process-wide and cannot be emptied again, so a repeated run
// (--gtest_repeat) has nothing left to show.
bool registeredByThisTest = false;

TEST(HardwareAttestationKeyRegistryTest, BeforeAndAfterRegistration) {
  if (registeredByThisTest) GTEST_SKIP() << "the slots were filled by an earlier repetition";
  registeredByThisTest = true;
  // Both checks have to come before the registration below, since they depend on the slots still
  // being empty.
  EXPECT_EQ(NewEmptyHardwareAttestationKey(), nullptr);
  auto none = NewHardwareAttestationKey();
  EXPECT_THAT(none, harness::FailedWith(kErrKeyTypeNotSupported, "key type not supported on this platform"));

  int created = 0;
  RegisterHardwareAttestationKeyFns([] { return std::make_shared<FakeAttestationKey>(); },
                                    [&created]() -> base::Result<std::shared_ptr<HardwareAttestationKey>> {
                                      created++;
                                      return std::make_shared<FakeAttestationKey>(R"({"made":true})");
                                    });

  std::shared_ptr<HardwareAttestationKey> empty = NewEmptyHardwareAttestationKey();
  ASSERT_NE(empty, nullptr);
  // The cast shows that the object came from the registered function, not merely that it is
  // non-null.
  EXPECT_NE(dynamic_cast<FakeAttestationKey*>(empty.get()), nullptr);
  EXPECT_TRUE(empty->IsZero());
  EXPECT_EQ(empty->MarshalJSON().value(), "null");
  EXPECT_EQ(empty->Public(), std::nullopt);
  EXPECT_NE(NewEmptyHardwareAttestationKey(), empty) << "each call makes a fresh key";

  ASSERT_TRUE(empty->UnmarshalJSON(R"({"stored":1})").has_value());
  EXPECT_FALSE(empty->IsZero());
  EXPECT_EQ(empty->MarshalJSON().value(), R"({"stored":1})");
  EXPECT_FALSE(empty->Clone()->IsZero());

  // The fake checks the hash before it touches the digest, so three bytes will do here. The quotes
  // around SHA-384 in the expected text come from %q.
  auto sig = empty->Sign(std::vector<uint8_t>{1, 2, 3}, HashAlgorithm::kSHA384);
  EXPECT_THAT(sig, harness::FailedWithMessage("fake key is restricted to SHA256, have \"SHA-384\""));

  // Still 0 after registering and making empty keys: the create function runs only when
  // NewHardwareAttestationKey is called, once per call.
  EXPECT_EQ(created, 0);
  auto made = NewHardwareAttestationKey();
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(created, 1);
  EXPECT_EQ((*made)->MarshalJSON().value(), R"({"made":true})");
}

std::shared_ptr<HardwareAttestationKey> MakeEmpty() { return std::make_shared<FakeAttestationKey>(); }
base::Result<std::shared_ptr<HardwareAttestationKey>> MakeNew() { return MakeEmpty(); }

// Each death test runs in a freshly started copy of this program, so its
// slots start empty whatever the other tests registered.
class HardwareAttestationKeyRegistryDeathTest : public testing::Test {
 protected:
  // The "threadsafe" style runs the program again for the death test instead of only forking. A
  // fork taken after the slots were filled would stop at the first registration with the message
  // about the empty constructor, and SecondCreateConstructorStops would fail.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The first call fills both slots and the second stops at its first check. The child must exit
// with code 1 and its stderr must match the text; the parent never runs the block, so its own
// slots stay as they were.
TEST_F(HardwareAttestationKeyRegistryDeathTest, SecondEmptyConstructorStops) {
  EXPECT_EXIT(
      {
        RegisterHardwareAttestationKeyFns(MakeEmpty, MakeNew);
        RegisterHardwareAttestationKeyFns(MakeEmpty, MakeNew);
      },
      testing::ExitedWithCode(1), "emptyPlatformHardwareAttestationKey already registered");
}

// Passing nullptr first leaves the empty-key slot open, so the second call gets past that check
// and stops at the create slot. With MakeEmpty in both calls the other message would appear.
TEST_F(HardwareAttestationKeyRegistryDeathTest, SecondCreateConstructorStops) {
  EXPECT_EXIT(
      {
        RegisterHardwareAttestationKeyFns(nullptr, MakeNew);
        RegisterHardwareAttestationKeyFns(MakeEmpty, MakeNew);
      },
      testing::ExitedWithCode(1), "createPlatformHardwareAttestationKey already registered");
}

}  // namespace
}  // namespace key
