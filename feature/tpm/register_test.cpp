// The start-up registration fills process-wide registries once, so every test
// here runs it in a fresh child process (a "threadsafe" death test) and the
// child reports what it found wrong on standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "base/file.h"
#include "base/format.h"
#include "feature/feature.h"
#include "feature/tpm/sealed_file.h"
#include "feature/tpm/simulator_test.h"
#include "feature/tpm/tpm.h"
#include "ipn/store/store.h"
#include "tailcfg/tpm_info.h"
#include "harness/env.h"
#include "types/key/hardware_attestation.h"
#include "harness/log_matchers.h"

namespace tpm {
namespace {

// What a child found wrong, one line each, written to standard error on exit.
class Problems {
 public:
  void Expect(bool ok, const std::string& what) {
    if (!ok) lines_ += what + "\n";
  }
  [[noreturn]] void Exit() {
    std::fputs(lines_.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(0);
  }

 private:
  std::string lines_;
};

std::string FileText(const std::string& path) {
  auto bytes = base::ReadFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "(unreadable)";
}

std::string EntryText(store::StateStore& s, const std::string& key) {
  auto value = s.ReadState(key);
  if (!value || !value->has_value()) return "(missing)";
  return std::string((*value)->begin(), (*value)->end());
}

class RegisterFeatureTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }

  // Checks every registration; its probes log their one line.
  [[noreturn]] void CheckRegistrations() {
    Problems p;
    RegisterFeature();
    p.Expect(feature::Registered("tpm"), "feature tpm not registered");
    for (auto* hook : {&feature::HookCanSealState, &feature::HookCanUseHardwareAttestation}) {
      auto [fn, ok] = hook->GetOk();
      p.Expect(ok, "an availability hook is not set");
      if (ok) p.Expect(fn(), "an availability hook says no TPM");
    }
    tailcfg::Hostinfo hi;
    feature::RunHostinfoHooks(hi);
    p.Expect(hi.TPM.has_value() && hi.TPM == info(), "the host-information hook does not give info()");
    p.Expect(hi.TPM.has_value() && hi.TPM->FamilyIndicator == "2.0", "the host information holds no TPM 2.0");

    auto empty = key::NewEmptyHardwareAttestationKey();
    p.Expect(empty != nullptr, "no empty attestation key constructor");
    if (empty) {
      p.Expect(empty->IsZero(), "the empty attestation key is not zero");
      p.Expect(empty->MarshalJSON().value_or("?") == "null", "the empty attestation key does not encode as null");
    }

    // The registered provider opens sealed paths, and the store's form
    // conversion uses it in both directions.
    const std::string path = Path("converted.conf");
    const std::string plain = "{\n  \"_machinekey\": \"cHJpdmtleTowMQ==\",\n  \"p\": \"eA==\"\n}";
    p.Expect(base::WriteFilePlain(path, base::AsBytes(plain), 0600).has_value(), "cannot write the plain file");
    std::vector<std::string> log;
    auto logf = [&](std::string_view line) { log.emplace_back(line); };
    {
      auto sealed = store::New(logf, "tpmseal:" + path);
      p.Expect(sealed.has_value(), "tpmseal: on a plain file: " + (sealed ? "" : sealed.error().Message()));
      if (sealed) {
        p.Expect((*sealed)->TypeName() == "*tpm.tpmStore", "tpmseal: gives " + std::string((*sealed)->TypeName()));
        p.Expect(EntryText(**sealed, "p") == "x", "the sealed store lost an entry");
      }
      p.Expect(parseEncryptedData(path, FileText(path)).has_value(), "the file was not sealed");
      p.Expect(!base::Stat(path + ".tmp").has_value(), "the temporary file stayed");
    }
    {
      auto opened = store::New(logf, path);
      p.Expect(opened.has_value(), "a plain path on a sealed file: " + (opened ? "" : opened.error().Message()));
      if (opened) p.Expect(EntryText(**opened, "_machinekey") == "privkey:01", "the plain store lost an entry");
      p.Expect(FileText(path) == plain, "the file was not made plain again: " + FileText(path));
    }
    // The sealed store logs the creation of the temporary file.
    p.Expect(
        log == std::vector<std::string>{"tpm.newStore: initializing state file",
                                        base::Format("migrated %q from plaintext to TPM-sealed format", path),
                                        base::Format("migrated %q from TPM-sealed to plaintext format", path)},
        "unexpected log lines: " + [&] {
          std::string all;
          for (const auto& l : log) all += "[" + l + "]";
          return all;
        }());
    p.Exit();
  }
};

TEST_F(RegisterFeatureTest, RegistersEverything) {
  EXPECT_EXIT(CheckRegistrations(), ::testing::ExitedWithCode(0),
              ::testing::Eq("TPM: successfully read all properties\n"));
  ExpectNothingLoaded();
}

TEST_F(RegisterFeatureTest, SecondRegistrationStops) {
  EXPECT_EXIT(
      {
        RegisterFeature();
        RegisterFeature();
      },
      ::testing::ExitedWithCode(1), ::harness::IsStdLogLine("duplicate feature registration for tpm"));
}

TEST_F(RegisterFeatureTest, MalformedDebugKnobStops) {
  ::harness::ScopedEnv knob("TS_DEBUG_TPM", "maybe");
  EXPECT_EXIT(RegisterFeature(), ::testing::ExitedWithCode(1),
              ::harness::IsStdLogLine("invalid boolean environment variable TS_DEBUG_TPM value \"maybe\""));
}

// Each registration stops the process when its slot is already taken: the
// feature name comes before the hooks, and the hooks before the store
// provider and the key constructors.
TEST_F(RegisterFeatureTest, TakenSlotsStopInOrder) {
  EXPECT_EXIT(
      {
        feature::HookCanSealState.Set([] { return false; });
        RegisterFeature();
      },
      ::testing::ExitedWithCode(1), ::harness::IsStdLogLine("Set on already-set feature hook"));
  EXPECT_EXIT(
      {
        feature::Register("tpm");
        feature::HookCanSealState.Set([] { return false; });
        RegisterFeature();
      },
      ::testing::ExitedWithCode(1), ::harness::IsStdLogLine("duplicate feature registration for tpm"));
  EXPECT_EXIT(
      {
        store::Register("tpmseal:", [](const base::Logf&, const std::string&) {
          return base::Result<std::unique_ptr<store::StateStore>>(base::Error("unused"));
        });
        RegisterFeature();
      },
      ::testing::ExitedWithCode(1), ::harness::IsStdLogLine("\"tpmseal:\" already registered"));
  EXPECT_EXIT(
      {
        key::RegisterHardwareAttestationKeyFns([] { return std::shared_ptr<key::HardwareAttestationKey>(); },
                                               []() -> base::Result<std::shared_ptr<key::HardwareAttestationKey>> {
                                                 return key::ErrKeyTypeNotSupported();
                                               });
        RegisterFeature();
      },
      ::testing::ExitedWithCode(1), ::harness::IsStdLogLine("emptyPlatformHardwareAttestationKey already registered"));
}

}  // namespace
}  // namespace tpm
