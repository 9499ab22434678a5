// The TPM Base Services path as the release programs take it: tbs.dll loaded
// from the system directory, here the test library (harness/tbs_dll) in the
// Wine prefix, which plays a computer with the main simulator as its TPM, or
// one without a usable TPM. These tests run only as "tbs:...".

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/format.h"
#include "feature/tpm/tpm2/marshal_internal.h"
#include "feature/tpm/tpm2/tpm2.h"
#include "feature/tpm/tpm2/transport.h"
#include "feature/tpm/tpm2/transport_win.h"
#include "harness/env.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"
#include "harness/swtpm.h"

namespace tpm2 {
namespace {

class TBSLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(::harness::TPMViaTBS()) << "run through ctest as tbs:" << Name();
    auto sims = ::harness::FixtureSimulators();
    ASSERT_TRUE(sims.has_value()) << sims.error().Message();
    sims_ = *sims;
    tpm_.emplace(sims_.main);
    auto dir = ::harness::ScratchDir::Create("tbs-test");
    ASSERT_TRUE(dir.has_value()) << dir.error().Message();
    dir_.emplace(std::move(*dir));
    record_.emplace(dir_->path());
  }

  void TearDown() override {
    auto loaded = ::harness::ListLoaded(sims_.main);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_TRUE(loaded->empty()) << loaded->ToString();
  }

  static std::string Name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

  ::harness::Simulators sims_;
  std::optional<::harness::ScopedTPM> tpm_;
  std::optional<::harness::ScratchDir> dir_;
  std::optional<::harness::FlushRecord> record_;
};

TEST_F(TBSLibraryTest, CommandsReachTheTPM) {
  auto tpm = OpenTransport();
  ASSERT_TRUE(tpm.has_value()) << tpm.error().Message();
  auto handles = GetHandles(**tpm, TPM_HT_TRANSIENT_FIRST, 16);
  ASSERT_TRUE(handles.has_value()) << handles.error().Message();
  EXPECT_TRUE((*tpm)->Close().has_value());
  EXPECT_EQ(record_->Lines("close"), std::vector<std::string>{});
}

TEST_F(TBSLibraryTest, ComputersWithoutAUsableTPM) {
  struct Case {
    const char* device;
    std::string message;
    bool noDevice;
  } cases[] = {
      {"none", "Tbsi_GetDeviceInfo: TBS error 0x8028400F (TBS_E_TPM_NOT_FOUND)", true},
      {"disabled", "Tbsi_GetDeviceInfo: TBS error 0x80284010 (TBS_E_SERVICE_DISABLED)", true},
      {"none@create", "Tbsi_Context_Create: TBS error 0x8028400F (TBS_E_TPM_NOT_FOUND)", true},
      {"disabled@create", "Tbsi_Context_Create: TBS error 0x80284010 (TBS_E_SERVICE_DISABLED)", true},
      {"tpm1.2", "TPM device is not a TPM 2.0 device: its TPM version is 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    ::harness::ScopedEnv device("TESSEL_TEST_TBS_DEVICE", c.device);
    auto tpm = OpenTransport();
    ASSERT_THAT(tpm, harness::FailedWithMessage(c.message));
    EXPECT_EQ(tpm.error().Is(kErrNoDevice), c.noDevice);
  }
}

// Right after boot the service may still be starting: the library plays one
// for a moment, and an opening waits for it to run.
TEST_F(TBSLibraryTest, AStartingServiceIsWaitedFor) {
  struct Case {
    const char* device;
    UINT32 deviceInfo;  // what Tbsi_GetDeviceInfo answers while it starts
  } cases[] = {
      {"tpm2@pending=300", 0},
      {"tpm2@pending-all=300", detail::kTBSErrServiceStartPending},
  };
  auto api = detail::loadTBS();
  ASSERT_TRUE(api.has_value()) << api.error().Message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    ::harness::ScopedEnv device("TESSEL_TEST_TBS_DEVICE", c.device);
    detail::TBSDeviceInfo info{};
    EXPECT_EQ(api->getDeviceInfo(sizeof info, &info), c.deviceInfo);
    detail::TBSContextParams2 params{detail::kTBSContextVersionTwo, detail::kTBSIncludeTPM20};
    void* context = nullptr;
    ASSERT_EQ(api->contextCreate(&params, &context), detail::kTBSErrServiceStartPending);

    auto tpm = OpenTransport();
    ASSERT_TRUE(tpm.has_value()) << tpm.error().Message();
    auto handles = GetHandles(**tpm, TPM_HT_TRANSIENT_FIRST, 16);
    ASSERT_TRUE(handles.has_value()) << handles.error().Message();
    EXPECT_TRUE((*tpm)->Close().has_value());
  }
  EXPECT_EQ(record_->Lines("close"), std::vector<std::string>{});
}

// What a context leaves loaded is flushed when it closes, and recorded.
TEST_F(TBSLibraryTest, ObjectLeftAtCloseIsFlushedAndRecorded) {
  auto tpm = OpenTransport();
  ASSERT_TRUE(tpm.has_value()) << tpm.error().Message();
  auto other = OpenTransport();
  ASSERT_TRUE(other.has_value()) << other.error().Message();
  auto primary = CreatePrimary(**tpm, TPM_RH_OWNER, StorageRootKeyTemplate());
  ASSERT_TRUE(primary.has_value()) << primary.error().Message();
  // The other context's close leaves the first one's object alone.
  ASSERT_TRUE((*other)->Close().has_value());
  auto loaded = ::harness::ListLoaded(sims_.main);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ(loaded->transient, std::vector<uint32_t>{primary->handle});
  EXPECT_EQ(record_->Lines("close"), std::vector<std::string>{});

  ASSERT_TRUE((*tpm)->Close().has_value());
  std::vector<std::string> closes = record_->Lines("close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_TRUE(closes[0].starts_with(base::Format("close %d ", GetCurrentProcessId()))) << closes[0];
  EXPECT_TRUE(closes[0].ends_with(" " + Hex32(primary->handle))) << closes[0];
}

// What a process leaves loaded in open contexts is flushed when it ends.
TEST_F(TBSLibraryTest, ObjectLeftAtProcessEndIsFlushedAndRecorded) {
  ::harness::ProcessOptions options;
  options.program = ::harness::HostPath(TESSEL_TPM2_TEST_CHILD);
  options.args = {"--create-primary", "--exit"};
  auto run = ::harness::RunProgram(options, base::Deadline::After(std::chrono::seconds(60)));
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  ASSERT_EQ(run->exit_code, 0) << run->err;
  std::string handle = run->out.substr(0, run->out.find_first_of("\r\n"));
  std::vector<std::string> exits = record_->Lines("exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_TRUE(exits[0].ends_with(" " + handle)) << exits[0] << " / " << handle;
  EXPECT_EQ(record_->Lines("close"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tpm2
