#include "harness/swtpm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "feature/tpm/tpm2/tpm2.h"
#include "feature/tpm/tpm2/transport.h"
#include "harness/env.h"

namespace harness {
namespace {

using ::testing::Contains;
using ::testing::StartsWith;

// Creates the storage root key in `sim` and leaves it loaded.
base::Result<tpm2::NamedHandle> CreateRootKey(const Simulator& sim) {
  ScopedTPM scoped(sim);
  std::unique_ptr<tpm2::Transport> tpm = TRY(tpm2::OpenTransport());
  tpm2::NamedHandle key = TRY(tpm2::CreatePrimary(*tpm, tpm2::TPM_RH_OWNER, tpm2::StorageRootKeyTemplate()));
  TRY(tpm->Close());
  return key;
}

class SwtpmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sims = FixtureSimulators();
    ASSERT_TRUE(sims.has_value()) << sims.error().Message();
    sims_ = *sims;
  }
  void TearDown() override {
    for (const Simulator* sim : {&sims_.main, &sims_.other}) {
      if (sim->address.empty()) continue;
      auto loaded = ListLoaded(*sim);
      ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
      EXPECT_TRUE(loaded->empty()) << sim->name << ": " << loaded->ToString();
    }
  }
  Simulators sims_;
};

TEST_F(SwtpmTest, FixtureRunsTwoSimulators) {
  EXPECT_EQ(sims_.main.name, "main");
  EXPECT_EQ(sims_.other.name, "other");
  for (const Simulator* sim : {&sims_.main, &sims_.other}) {
    EXPECT_THAT(sim->address, StartsWith("127.0.0.1:"));
    EXPECT_THAT(sim->control_address, StartsWith("127.0.0.1:"));
  }
  EXPECT_NE(sims_.main.address, sims_.other.address);
}

TEST_F(SwtpmTest, ScopedTPMSetsTheVariableAndPutsBackTheOldValue) {
  ScopedEnv before("TESSEL_TEST_TPM", "127.0.0.1:9");
  {
    ScopedTPM scoped(sims_.other);
    const char* value = std::getenv("TESSEL_TEST_TPM");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), sims_.other.address);
  }
  const char* value = std::getenv("TESSEL_TEST_TPM");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(value), "127.0.0.1:9");
}

TEST_F(SwtpmTest, ListLoadedSeesLeftoversAndFlushLoadedRemovesThem) {
  auto key = CreateRootKey(sims_.main);
  ASSERT_TRUE(key.has_value()) << key.error().Message();
  auto loaded = ListLoaded(sims_.main);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ(loaded->transient, std::vector<uint32_t>{key->handle});
  EXPECT_EQ(loaded->ToString(), "transient [0x80000000] sessions []");
  auto flushed = FlushLoaded(sims_.main);
  ASSERT_TRUE(flushed.has_value()) << flushed.error().Message();
}

// What a test's setup finds left, named by simulator, and gone after it.
TEST_F(SwtpmTest, FlushLeftoversNamesAndRemovesWhatWasLeft) {
  auto key = CreateRootKey(sims_.other);
  ASSERT_TRUE(key.has_value()) << key.error().Message();
  auto found = FlushLeftovers(sims_);
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  EXPECT_EQ(*found, "other: transient [0x80000000] sessions []");
  for (const Simulator* sim : {&sims_.main, &sims_.other}) {
    auto loaded = ListLoaded(*sim);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_TRUE(loaded->empty()) << sim->name << ": " << loaded->ToString();
  }
  auto again = FlushLeftovers(sims_);
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(*again, "");
}

TEST_F(SwtpmTest, RestartDropsObjectsAndKeepsTheSeeds) {
  auto before = CreateRootKey(sims_.main);
  ASSERT_TRUE(before.has_value()) << before.error().Message();
  auto restarted = RestartSimulator(sims_.main);
  ASSERT_TRUE(restarted.has_value()) << restarted.error().Message();

  auto loaded = ListLoaded(sims_.main);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_TRUE(loaded->empty()) << loaded->ToString();

  auto after = CreateRootKey(sims_.main);
  ASSERT_TRUE(after.has_value()) << after.error().Message();
  EXPECT_EQ(after->name, before->name);
  auto other = CreateRootKey(sims_.other);
  ASSERT_TRUE(other.has_value()) << other.error().Message();
  EXPECT_NE(other->name, before->name);
  for (const Simulator* sim : {&sims_.main, &sims_.other}) {
    auto flushed = FlushLoaded(*sim);
    EXPECT_TRUE(flushed.has_value()) << flushed.error().Message();
  }
}

TEST_F(SwtpmTest, RestartLeavesTheVariableAlone) {
  ScopedEnv unset("TESSEL_TEST_TPM", std::nullopt);
  auto restarted = RestartSimulator(sims_.other);
  ASSERT_TRUE(restarted.has_value()) << restarted.error().Message();
  EXPECT_EQ(std::getenv("TESSEL_TEST_TPM"), nullptr);
}

}  // namespace
}  // namespace harness
