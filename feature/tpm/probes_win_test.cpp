// The probes against a TBS played by the test: which failures to open mean
// "no TPM" and pass without a word. Each computation runs in a fresh child
// process, as in probes_test.cpp, since the answers are cached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "feature/tpm/tpm.h"
#include "feature/tpm/tpm2/transport_win_test.h"
#include "harness/env.h"

namespace tpm {
namespace {

[[noreturn]] void ReportProbesAndExit() {
  std::fprintf(stderr, "info %s supported %s\n", info() ? "some" : "none", tpmSupported() ? "true" : "false");
  std::fflush(stderr);
  std::_Exit(0);
}

class ProbesOnTBSTest : public tpm2::FakeTBSTest {
 protected:
  ProbesOnTBSTest() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tpm2::detail::SetTBSForTesting(&api);
  }
  ~ProbesOnTBSTest() override { tpm2::detail::SetTBSForTesting(nullptr); }
  // The device path, not the simulator.
  ::harness::ScopedEnv noSimulator{"TESSEL_TEST_TPM", std::nullopt};
};

TEST_F(ProbesOnTBSTest, AnAbsentDisabledOrDeactivatedTPMIsNotLogged) {
  struct Case {
    const char* name;
    UINT32 tpm2::FakeTBS::*field;
    UINT32 code;
    std::string error;
  } cases[] = {
      {"not found", &tpm2::FakeTBS::deviceInfoResult, 0x8028400F,
       "Tbsi_GetDeviceInfo: TBS error 0x8028400F (TBS_E_TPM_NOT_FOUND)"},
      {"service disabled", &tpm2::FakeTBS::deviceInfoResult, 0x80284010,
       "Tbsi_GetDeviceInfo: TBS error 0x80284010 (TBS_E_SERVICE_DISABLED)"},
      {"deactivated", &tpm2::FakeTBS::deviceInfoResult, 0x80284016,
       "Tbsi_GetDeviceInfo: TBS error 0x80284016 (TBS_E_DEACTIVATED)"},
      {"context, not found", &tpm2::FakeTBS::createResult, 0x8028400F,
       "Tbsi_Context_Create: TBS error 0x8028400F (TBS_E_TPM_NOT_FOUND)"},
      {"context, service disabled", &tpm2::FakeTBS::createResult, 0x80284010,
       "Tbsi_Context_Create: TBS error 0x80284010 (TBS_E_SERVICE_DISABLED)"},
      {"context, deactivated", &tpm2::FakeTBS::createResult, 0x80284016,
       "Tbsi_Context_Create: TBS error 0x80284016 (TBS_E_DEACTIVATED)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tbs = tpm2::FakeTBS{};
    tbs.*c.field = c.code;
    EXPECT_EXIT(ReportProbesAndExit(), ::testing::ExitedWithCode(0), ::testing::Eq("info none supported false\n"));
    // The debug knob still shows why.
    ::harness::ScopedEnv debug("TS_DEBUG_TPM", "1");
    EXPECT_EXIT(ReportProbesAndExit(), ::testing::ExitedWithCode(0),
                ::testing::Eq("TPM: error opening: " + c.error + "\ninfo none supported false\n"));
  }
}

TEST_F(ProbesOnTBSTest, OtherFailuresToOpenAreLogged) {
  struct Case {
    const char* name;
    UINT32 tpm2::FakeTBS::*field;
    UINT32 code;
    std::string error;
  } cases[] = {
      {"service not running", &tpm2::FakeTBS::deviceInfoResult, 0x80284008,
       "Tbsi_GetDeviceInfo: TBS error 0x80284008 (TBS_E_SERVICE_NOT_RUNNING)"},
      {"too many contexts", &tpm2::FakeTBS::createResult, 0x80284009,
       "Tbsi_Context_Create: TBS error 0x80284009 (TBS_E_TOO_MANY_TBS_CONTEXTS)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tbs = tpm2::FakeTBS{};
    tbs.*c.field = c.code;
    EXPECT_EXIT(ReportProbesAndExit(), ::testing::ExitedWithCode(0),
                ::testing::Eq("TPM: error opening: " + c.error + "\ninfo none supported false\n"));
  }
}

}  // namespace
}  // namespace tpm
