// The probes cache their answers for the life of the process, so each test
// that watches a first computation runs it in a fresh child process (a death
// test in the "threadsafe" style re-runs this program for just that test). The
// child reports on standard error, where the parent compares it whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "feature/tpm/simulator_test.h"
#include "feature/tpm/tpm.h"
#include "feature/tpm/tpm2/tpm2.h"
#include "harness/env.h"
#include "json/json.h"

namespace tpm {
namespace {

TEST(PropToStringTest, KeepsPrintableBytesInOrder) {
  struct Case {
    uint32_t value;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {0x322E3000, "2.0"},
           {0x49424D00, "IBM"},  // a zero last byte leaves three letters
           {0x53572020, "SW  "},
           {0x2054504D, " TPM"},
           {0x00000000, ""},
           {0x41424344, "ABCD"},
           {0x00410042, "AB"},
           {0x1F207E7F, " ~"},  // 31 and 127 go, 32 and 126 stay
           {0x80FFC3A9, ""},    // nothing above 126 stays, not even UTF-8
       }) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(propToString(c.value), c.text);
  }
}

// The child's report: the record info gives (as JSON, or "none") and the
// answer of tpmSupported.
void ReportProbes() {
  auto found = info();
  std::string record = found ? json::Marshal(*found).value_or("?") : "none";
  std::fprintf(stderr, "info %s supported %s\n", record.c_str(), tpmSupported() ? "true" : "false");
  std::fflush(stderr);
}

[[noreturn]] void ReportProbesAndExit() {
  ReportProbes();
  std::_Exit(0);
}

class ProbesTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }

  // What the probe must find in the simulator: the properties read one by
  // one and put together as the identification record says.
  std::string ExpectedRecord() {
    auto tpm = open();
    EXPECT_TRUE(tpm.has_value()) << tpm.error().Message();
    if (!tpm) return "";
    std::map<uint32_t, uint32_t> raw;
    for (uint32_t property = 0x100; property <= 0x10C; ++property) {
      auto props = tpm2::GetTPMProperties(**tpm, property, 1);
      EXPECT_TRUE(props.has_value()) << props.error().Message();
      if (props && !props->empty() && props->front().property == property) raw[property] = props->front().value;
    }
    tailcfg::TPMInfo want;
    want.Manufacturer = propToString(raw[0x105]);
    want.Vendor =
        propToString(raw[0x106]) + propToString(raw[0x107]) + propToString(raw[0x108]) + propToString(raw[0x109]);
    want.Model = raw[0x10A];
    want.FirmwareVersion = uint64_t{raw[0x10B]} << 32 | raw[0x10C];
    want.SpecRevision = raw[0x102];
    want.FamilyIndicator = propToString(raw[0x100]);
    // The simulator is a TPM 2.0 from IBM, whose manufacturer property ends
    // in a zero byte.
    EXPECT_EQ(want.FamilyIndicator, "2.0");
    EXPECT_EQ(raw[0x105], 0x49424D00u);
    EXPECT_EQ(want.Manufacturer, "IBM");
    EXPECT_NE(want.FirmwareVersion, 0u);
    return json::Marshal(want).value_or("?");
  }

  // The failure that opening gives without the simulator, or none when this
  // computer has a TPM of its own.
  std::optional<std::string> NoTPMFailure() {
    ::harness::ScopedEnv noSimulator("TESSEL_TEST_TPM", std::nullopt);
    auto tpm = open();
    if (tpm) return std::nullopt;
    EXPECT_TRUE(tpm.error().Is(tpm2::kErrNoDevice)) << tpm.error().Message();
    return tpm.error().Message();
  }
};

TEST_F(ProbesTest, SimulatorIsIdentifiedAndSupported) {
  const std::string record = ExpectedRecord();
  ExpectNothingLoaded();
  EXPECT_EXIT(ReportProbesAndExit(), ::testing::ExitedWithCode(0),
              ::testing::Eq("TPM: successfully read all properties\n"
                            "info " +
                            record + " supported true\n"));
}

TEST_F(ProbesTest, DebugKnobLogsTheOpening) {
  const std::string record = ExpectedRecord();
  ::harness::ScopedEnv debug("TS_DEBUG_TPM", "1");
  EXPECT_EXIT(ReportProbesAndExit(), ::testing::ExitedWithCode(0),
              ::testing::Eq("TPM: successfully opened\n"
                            "TPM: successfully read all properties\n"
                            "info " +
                            record + " supported true\n"));
}

TEST_F(ProbesTest, AnswersAreKeptForTheProcess) {
  const std::string record = ExpectedRecord();
  EXPECT_EXIT(
      {
        ReportProbes();
        // Without the TPM now, the first answers stand and nothing is logged.
        ::harness::UnsetEnv("TESSEL_TEST_TPM");
        ReportProbesAndExit();
      },
      ::testing::ExitedWithCode(0),
      ::testing::Eq("TPM: successfully read all properties\n"
                    "info " +
                    record +
                    " supported true\n"
                    "info " +
                    record + " supported true\n"));
}

TEST_F(ProbesTest, WithoutATPM) {
  auto failure = NoTPMFailure();
  if (!failure) GTEST_SKIP() << "this computer has a TPM of its own";
  ::harness::ScopedEnv noSimulator("TESSEL_TEST_TPM", std::nullopt);
  // A missing device is the normal case and is not logged...
  EXPECT_EXIT(ReportProbesAndExit(), ::testing::ExitedWithCode(0), ::testing::Eq("info none supported false\n"));
  // ...unless the knob asks for it.
  ::harness::ScopedEnv debug("TS_DEBUG_TPM", "true");
  EXPECT_EXIT(ReportProbesAndExit(), ::testing::ExitedWithCode(0),
              ::testing::Eq("TPM: error opening: " + *failure + "\ninfo none supported false\n"));
}

TEST_F(ProbesTest, AnUnreachableSimulatorIsLogged) {
  // Nothing listens on port 1; that is a failure to open, not a missing device.
  ::harness::ScopedEnv nowhere("TESSEL_TEST_TPM", "127.0.0.1:1");
  auto tpm = open();
  ASSERT_FALSE(tpm.has_value());
  ASSERT_FALSE(tpm.error().Is(tpm2::kErrNoDevice)) << tpm.error().Message();
  EXPECT_EXIT(ReportProbesAndExit(), ::testing::ExitedWithCode(0),
              ::testing::Eq("TPM: error opening: " + tpm.error().Message() + "\ninfo none supported false\n"));
}

}  // namespace
}  // namespace tpm
