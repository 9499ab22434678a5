// What the sealed state files rest on, shown through this machine's own TPM
// Base Services (never the test library or a simulator): the probes'
// answers, sealing and unsealing through the sealed store, contexts and
// objects freed on close and when a process ends, and the answers of a
// machine without a TPM. Only transient objects under the storage hierarchy
// with its empty authorisation are made, each flushed; nothing persistent is
// made, and no command is sent that could fail an authorisation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/encoding.h"
#include "base/log.h"
#include "conformance/checks/check.h"
#include "conformance/checks/program_data_win_test.h"
#include "feature/tpm/store.h"
#include "feature/tpm/tpm.h"
#include "feature/tpm/tpm2/tpm2.h"
#include "feature/tpm/tpm2/transport.h"
#include "feature/tpm/tpm2/transport_win.h"
#include "harness/env.h"
#include "harness/process.h"
#include "harness/program_path.h"

namespace conformance {
namespace {

using harness::RunningUnderWine;
namespace detail = tpm2::detail;

const char kWineNoTPM[] = "Wine has no TPM";

// TPM_PT_PERMANENT and the bits of TPMA_PERMANENT the checks stop at.
constexpr uint32_t kPermanentProperty = 0x200;
constexpr uint32_t kOwnerAuthSet = 1u << 0;
constexpr uint32_t kInLockout = 1u << 9;
constexpr uint32_t kTBSTooManyContexts = 0x80284009;  // TBS_E_TOO_MANY_TBS_CONTEXTS
constexpr int kCycles = 20;

std::string Hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

// What TBS itself answers here, asked as the code asks.
struct Device {
  std::string load_error;  // tbs.dll could not be used
  uint32_t device_info = 0;
  uint32_t tpm_version = 0;
  uint32_t context_create = 0;

  bool TPM20() const { return load_error.empty() && device_info == 0 && tpm_version == 2 && context_create == 0; }
  std::string Said() const {
    if (!load_error.empty()) return load_error;
    return "Tbsi_GetDeviceInfo " + Hex(device_info) + ", TPM version " + std::to_string(tpm_version) +
           ", Tbsi_Context_Create " + Hex(context_create);
  }
};

Device AskTBS() {
  Device d;
  auto api = detail::loadTBS();
  if (!api) {
    d.load_error = api.error().Message();
    return d;
  }
  detail::TBSDeviceInfo info{};
  d.device_info = api->getDeviceInfo(sizeof info, &info);
  d.tpm_version = info.tpmVersion;
  detail::TBSContextParams2 params{detail::kTBSContextVersionTwo, detail::kTBSIncludeTPM20};
  void* context = nullptr;
  d.context_create = api->contextCreate(&params, &context);
  if (d.context_create == 0) api->contextClose(context);
  return d;
}

// Why the TPM cannot be used here without risking an authorisation failure,
// or nothing.
base::Result<std::optional<std::string>> WhyNotUsable() {
  auto tpm = TRY(tpm2::OpenTransport());
  auto props = TRY(tpm2::GetTPMProperties(*tpm, kPermanentProperty, 1));
  (void)tpm->Close();
  if (props.empty() || props.front().property != kPermanentProperty) {
    return std::optional<std::string>("the TPM does not report TPM_PT_PERMANENT");
  }
  if (props.front().value & kOwnerAuthSet) {
    return std::optional<std::string>("the storage hierarchy has an authorisation value");
  }
  if (props.front().value & kInLockout) return std::optional<std::string>("the TPM is in dictionary-attack lockout");
  return std::optional<std::string>();
}

// The transient objects a fresh context sees.
base::Result<std::vector<uint32_t>> TransientHandles() {
  auto tpm = TRY(tpm2::OpenTransport());
  auto handles = TRY(tpm2::GetHandles(*tpm, tpm2::TPM_HT_TRANSIENT_FIRST, 64));
  TRY(tpm->Close());
  return handles;
}

// Skips the check where it cannot use a real TPM 2.0 safely.
#define TBS_NOT_SHOWN_WITHOUT_A_USABLE_TPM(device)                                                                 \
  CONFORMANCE_NOT_SHOWN_IF(harness::GetEnv("TESSEL_TEST_TPM").has_value(), "TESSEL_TEST_TPM names a simulator");   \
  CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), std::string(kWineNoTPM) + " (its tbs.dll: " + device.Said() + ")"); \
  CONFORMANCE_NOT_SHOWN_IF(!device.TPM20(), "this machine has no TPM 2.0 to use (" + device.Said() + ")");         \
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(why_not, WhyNotUsable());                                                        \
  CONFORMANCE_NOT_SHOWN_IF(why_not.has_value(), *why_not)

// The probes say what TBS says: a TPM 2.0 is identified and usable, and a
// machine without one is reported as such, quietly; the programs' TPM facts
// and the sealed-copy decisions rest on them.
TEST(WindowsTBSTest, ProbesAnswerAsTBSDoes) {
  CONFORMANCE_NOT_SHOWN_IF(harness::GetEnv("TESSEL_TEST_TPM").has_value(), "TESSEL_TEST_TPM names a simulator");
  const Device device = AskTBS();
  RecordProperty("tbs", device.Said());
  const std::optional<tailcfg::TPMInfo> identified = tpm::info();
  RecordProperty("info", identified ? identified->Manufacturer + " / " + identified->Vendor : "none");
  if (!device.TPM20()) {
    EXPECT_FALSE(identified.has_value()) << identified->Manufacturer;
    EXPECT_FALSE(tpm::tpmSupported());
    auto opened = tpm2::OpenTransport();
    ASSERT_FALSE(opened.has_value());
    RecordProperty("open", opened.error().Message());
    if (!RunningUnderWine()) {
      if (device.load_error.empty() && device.device_info == 0 && device.tpm_version != 2) {
        EXPECT_THAT(opened.error().Message(), ::testing::HasSubstr("is not a TPM 2.0 device"));
      } else {
        // Only the codes the transport takes as "no TPM" keep the probe quiet.
        EXPECT_TRUE(opened.error().Is(tpm2::kErrNoDevice)) << opened.error().Message();
      }
    }
    CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), std::string(kWineNoTPM) + " (its tbs.dll: " + device.Said() + ")");
    return;
  }
  ASSERT_TRUE(identified.has_value());
  EXPECT_EQ(identified->FamilyIndicator, "2.0");
  EXPECT_FALSE(identified->Manufacturer.empty());
  EXPECT_GT(identified->SpecRevision, 0u);
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(why_not, WhyNotUsable());
  CONFORMANCE_NOT_SHOWN_IF(why_not.has_value(), *why_not + ": the usability probe is not run");
  EXPECT_TRUE(tpm::tpmSupported());
}

// The sealed store seals and unseals through TBS again and again in one
// process; each seal and unseal opens and closes its own context, and none
// leaves an object behind (TPM2_GetCapability of the transient handles
// before and after, and inside a context while one is loaded).
TEST(WindowsTBSTest, SealedStoreCyclesInOneProcess) {
  const Device device = AskTBS();
  TBS_NOT_SHOWN_WITHOUT_A_USABLE_TPM(device);
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(before, TransientHandles());
  {
    // One context's own view while it holds an object, and after the flush.
    auto tpm = tpm2::OpenTransport();
    ASSERT_TRUE(tpm.has_value()) << tpm.error().Message();
    auto srk = tpm2::CreatePrimary(**tpm, tpm2::TPM_RH_OWNER, tpm::srkTemplate());
    ASSERT_TRUE(srk.has_value()) << srk.error().Message();
    auto loaded = tpm2::GetHandles(**tpm, tpm2::TPM_HT_TRANSIENT_FIRST, 64);
    ASSERT_TRUE(tpm2::FlushContext(**tpm, srk->handle).has_value());
    auto flushed = tpm2::GetHandles(**tpm, tpm2::TPM_HT_TRANSIENT_FIRST, 64);
    ASSERT_TRUE(loaded.has_value() && flushed.has_value());
    RecordProperty("handles_while_loaded", ::testing::PrintToString(*loaded));
    EXPECT_EQ(loaded->size(), before.size() + 1);
    EXPECT_EQ(*flushed, before);
    ASSERT_TRUE((*tpm)->Close().has_value());
  }
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(dir, NewDir());
  const std::string path = dir.Join("state\\server-state.conf");
  for (int i = 0; i < kCycles; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    const base::Bytes value = base::Bytes{'s', 'e', 'a', 'l', static_cast<uint8_t>(i)};
    {
      auto store = tpm::newStore(base::DiscardLog(), path);  // unseals, from the second cycle on
      ASSERT_TRUE(store.has_value()) << store.error().Message();
      auto written = (*store)->WriteState("k", value);  // seals
      ASSERT_TRUE(written.has_value()) << written.error().Message();
    }
    auto reopened = tpm::newStore(base::DiscardLog(), path);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().Message();
    auto read = (*reopened)->ReadState("k");
    ASSERT_TRUE(read.has_value()) << read.error().Message();
    EXPECT_EQ(*read, store::Value(value));
  }
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(after, TransientHandles());
  EXPECT_EQ(after, before);
}

// Contexts of other processes are freed with what they loaded, whether the
// process closed its context or ended with it open: runs of the programs one
// after another never meet TBS_E_TOO_MANY_TBS_CONTEXTS or TPM_RC_OBJECT_MEMORY.
TEST(WindowsTBSTest, ContextsOfEndedProcessesAreFreed) {
  const Device device = AskTBS();
  TBS_NOT_SHOWN_WITHOUT_A_USABLE_TPM(device);
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(before, TransientHandles());
  // tessel-migrate on a copy sealed to this TPM: each run unseals it, the
  // first one seals the prepared state again.
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(data, OwnProgramData::Create());
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(m, RegisteredMigration(0));
  {
    auto sealed = tpm::newStore(base::DiscardLog(), data->ProductFile());
    ASSERT_TRUE(sealed.has_value()) << sealed.error().Message();
    for (const auto& [name, value] : m.entries) {
      ASSERT_TRUE((*sealed)->WriteState(name, base::Bytes(value.begin(), value.end())).has_value());
    }
  }
  for (int i = 0; i < kCycles; ++i) {
    SCOPED_TRACE("prepare-state run " + std::to_string(i));
    auto run = harness::RunProgram(PrepareState(*data, m.snapshot), base::Deadline::After(std::chrono::seconds(60)));
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    EXPECT_EQ(run->exit_code, 0) << run->out;
    EXPECT_TRUE(run->out.starts_with(R"({"encrypted":true,)")) << run->out;
  }
  const std::string child = harness::HostPath(TESSEL_TPM2_TEST_CHILD);
  const std::vector<std::vector<std::string>> ways = {
      {"--create-primary", "--seal", "--close"},  // closes with the key still loaded
      {"--create-primary", "--quick-exit"},       // ends with the context open
  };
  for (const auto& args : ways) {
    for (int i = 0; i < kCycles; ++i) {
      SCOPED_TRACE(::testing::PrintToString(args) + " run " + std::to_string(i));
      harness::ProcessOptions o;
      o.program = child;
      o.args = args;
      auto run = harness::RunProgram(o, base::Deadline::After(std::chrono::seconds(60)));
      ASSERT_TRUE(run.has_value()) << run.error().Message();
      ASSERT_EQ(run->exit_code, 0) << run->err;
      EXPECT_EQ(run->err.find(Hex(kTBSTooManyContexts)), std::string::npos) << run->err;
    }
  }
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(after, TransientHandles());
  EXPECT_EQ(after, before);
}

// Without a TPM, tessel-migrate refuses a sealed copy with its fixed message
// and leaves it as it was: the no-TPM path of the release programs.
TEST(WindowsTBSTest, ProgramsWithoutATPMRefuseASealedCopy) {
  CONFORMANCE_NOT_SHOWN_IF(harness::GetEnv("TESSEL_TEST_TPM").has_value(), "TESSEL_TEST_TPM names a simulator");
  const Device device = AskTBS();
  CONFORMANCE_NOT_SHOWN_IF(device.TPM20(), "this machine has a TPM 2.0");
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(data, OwnProgramData::Create());
  const std::string sealed = R"({"key":"a2V5","nonce":"bm9uY2U=","data":"ZGF0YQ=="})";
  ASSERT_TRUE(PutFile(data->ProductFile(), sealed).has_value());
  auto run = harness::RunProgram(PrepareState(*data, "null"), base::Deadline::After(std::chrono::seconds(60)));
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->out, "{\"error\":\"copied state could not be opened with this computer's encryption hardware\"}\n");
  EXPECT_EQ(run->exit_code, 1);
  EXPECT_EQ(run->err, "");
  auto after = base::ReadFile(data->ProductFile());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(base::AsText(*after), sealed);
  CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), std::string(kWineNoTPM) + " (its tbs.dll: " + device.Said() + ")");
}

}  // namespace
}  // namespace conformance
