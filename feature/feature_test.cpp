#include "feature/feature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "harness/log_matchers.h"
#include "tailcfg/tpm_info.h"

namespace feature {
namespace {

// Matches the standard log's rendering of the single line `message`:
// "YYYY/MM/DD hh:mm:ss " + message + line end.
// The registries are process-wide and cannot be emptied, so the tests that
// fill them outside a death test have nothing left to show when the program
// repeats them (--gtest_repeat).
bool namesRegisteredByThisProgram = false;
bool hostinfoHooksAddedByThisProgram = false;

TEST(RegisterTest, RegisteredNamesAreKnown) {
  if (namesRegisteredByThisProgram) GTEST_SKIP() << "the names were registered by an earlier repetition";
  namesRegisteredByThisProgram = true;
  EXPECT_FALSE(Registered("tpm"));
  Register("tpm");
  EXPECT_TRUE(Registered("tpm"));
  EXPECT_FALSE(Registered("TPM")) << "names are compared exactly";
  EXPECT_FALSE(Registered("tp"));
  EXPECT_FALSE(Registered("tpm2"));
  Register("tpm2");
  EXPECT_TRUE(Registered("tpm"));
  EXPECT_TRUE(Registered("tpm2"));
}

TEST(HookTest, EmptyUntilSet) {
  Hook<std::function<int(int)>> hook;
  auto [none, noneOk] = hook.GetOk();
  EXPECT_FALSE(noneOk);
  EXPECT_FALSE(static_cast<bool>(none));

  hook.Set([](int x) { return x * 2; });
  auto [fn, ok] = hook.GetOk();
  ASSERT_TRUE(ok);
  EXPECT_EQ(fn(21), 42);
}

TEST(HostinfoHooksTest, RunInOrderOfAddition) {
  if (hostinfoHooksAddedByThisProgram) GTEST_SKIP() << "the hooks were added by an earlier repetition";
  hostinfoHooksAddedByThisProgram = true;
  tailcfg::Hostinfo untouched;
  RunHostinfoHooks(untouched);
  EXPECT_FALSE(untouched.TPM.has_value());

  AddHostinfoHook([](tailcfg::Hostinfo& hi) { hi.TPM = tailcfg::TPMInfo{.Manufacturer = "first"}; });
  AddHostinfoHook([](tailcfg::Hostinfo& hi) {
    ASSERT_TRUE(hi.TPM.has_value()) << "the first hook has not run yet";
    hi.TPM->Manufacturer += ",second";
  });
  tailcfg::Hostinfo hi;
  RunHostinfoHooks(hi);
  ASSERT_TRUE(hi.TPM.has_value());
  EXPECT_EQ(hi.TPM->Manufacturer, "first,second");

  // Each run fills the record it is given, and only that one.
  tailcfg::Hostinfo another;
  RunHostinfoHooks(another);
  ASSERT_TRUE(another.TPM.has_value());
  EXPECT_EQ(another.TPM->Manufacturer, "first,second");
}

// Each death test runs in a freshly started copy of this program, so its
// registries start empty whatever the other tests registered.
class FeatureDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The library's two hooks start empty and are separate slots: filling one
// leaves the other empty, and each gives back its own function. Writes one
// line per fault to standard error.
[[noreturn]] void FillTheLibraryHooksOneByOne() {
  auto report = [](bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "%s\n", what);
  };
  report(!HookCanSealState.GetOk().second, "the seal hook starts filled");
  report(!HookCanUseHardwareAttestation.GetOk().second, "the attestation hook starts filled");
  HookCanSealState.Set([] { return true; });
  auto [seal, sealOk] = HookCanSealState.GetOk();
  report(sealOk && seal(), "the seal hook does not give its function");
  report(!HookCanUseHardwareAttestation.GetOk().second, "filling the seal hook filled the attestation hook");
  HookCanUseHardwareAttestation.Set([] { return false; });
  auto [attest, attestOk] = HookCanUseHardwareAttestation.GetOk();
  report(attestOk && !attest(), "the attestation hook does not give its function");
  auto [sealAgain, sealAgainOk] = HookCanSealState.GetOk();
  report(sealAgainOk && sealAgain(), "filling the attestation hook changed the seal hook");
  std::fflush(stderr);
  std::_Exit(0);
}

TEST_F(FeatureDeathTest, LibraryHooksAreSeparateSlotsThatStartEmpty) {
  EXPECT_EXIT(FillTheLibraryHooksOneByOne(), testing::ExitedWithCode(0), "^$");
}

TEST_F(FeatureDeathTest, SecondRegistrationOfANameStops) {
  EXPECT_EXIT(
      {
        Register("tpm");
        Register("other");
        Register("tpm");
      },
      testing::ExitedWithCode(1), ::harness::IsStdLogLine("duplicate feature registration for tpm"));
  // The name is written as it is, not quoted.
  EXPECT_EXIT(
      {
        Register("a \"b\"");
        Register("a \"b\"");
      },
      testing::ExitedWithCode(1), ::harness::IsStdLogLine("duplicate feature registration for a \"b\""));
}

TEST_F(FeatureDeathTest, EmptyHookFunctionStops) {
  EXPECT_EXIT(HookCanSealState.Set(nullptr), testing::ExitedWithCode(1),
              ::harness::IsStdLogLine("Set with zero value"));
  EXPECT_EXIT(HookCanUseHardwareAttestation.Set(std::function<bool()>()), testing::ExitedWithCode(1),
              ::harness::IsStdLogLine("Set with zero value"));
}

TEST_F(FeatureDeathTest, SecondHookSetStops) {
  EXPECT_EXIT(
      {
        HookCanSealState.Set([] { return true; });
        HookCanUseHardwareAttestation.Set([] { return true; });
        HookCanSealState.Set([] { return false; });
      },
      testing::ExitedWithCode(1), ::harness::IsStdLogLine("Set on already-set feature hook"));
}

}  // namespace
}  // namespace feature
