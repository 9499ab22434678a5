// The TCP transport of test builds against the swtpm fixture.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "feature/tpm/tpm2/tpm2.h"
#include "feature/tpm/tpm2/transport.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"
#include "harness/swtpm.h"

namespace tpm2 {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// TPM2_GetCapability(TPM_CAP_TPM_PROPERTIES, property, 1).
base::Bytes GetPropertyCommand(uint32_t property) {
  base::Bytes c = {0x80, 0x01, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x01, 0x7A, 0x00, 0x00, 0x00, 0x06};
  for (int shift = 24; shift >= 0; shift -= 8) c.push_back(static_cast<uint8_t>(property >> shift));
  c.insert(c.end(), {0x00, 0x00, 0x00, 0x01});
  return c;
}

uint32_t Uint32At(const base::Bytes& b, size_t offset) {
  return uint32_t{b.at(offset)} << 24 | uint32_t{b.at(offset + 1)} << 16 | uint32_t{b.at(offset + 2)} << 8 |
         uint32_t{b.at(offset + 3)};
}

// Every test talks to the main simulator and must leave it as it found it.
class SimulatorTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sims = ::harness::FixtureSimulators();
    ASSERT_TRUE(sims.has_value()) << sims.error().Message();
    sims_ = *sims;
    scoped_.emplace(sims_.main);
    ExpectNothingLoaded();
  }
  void TearDown() override {
    if (scoped_) ExpectNothingLoaded();
  }

  void ExpectNothingLoaded() {
    auto loaded = ::harness::ListLoaded(sims_.main);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_TRUE(loaded->empty()) << loaded->ToString();
  }

  std::unique_ptr<Transport> Open() {
    auto tpm = OpenTransport();
    EXPECT_TRUE(tpm.has_value()) << tpm.error().Message();
    return tpm.has_value() ? std::move(*tpm) : nullptr;
  }

  ::harness::Simulators sims_;
  std::optional<::harness::ScopedTPM> scoped_;
};

TEST_F(SimulatorTransportTest, RawGetCapabilityRoundTrip) {
  std::unique_ptr<Transport> tpm = Open();
  ASSERT_NE(tpm, nullptr);
  auto response = tpm->Send(GetPropertyCommand(0x100));  // TPM_PT_FAMILY_INDICATOR
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  const base::Bytes want = {
      0x80, 0x01, 0x00, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x00,  // header: 27 bytes, TPM_RC_SUCCESS
      0x01,                                                        // moreData
      0x00, 0x00, 0x00, 0x06,                                      // TPM_CAP_TPM_PROPERTIES
      0x00, 0x00, 0x00, 0x01,                                      // one property
      0x00, 0x00, 0x01, 0x00, 0x32, 0x2E, 0x30, 0x00,              // TPM_PT_FAMILY_INDICATOR "2.0"
  };
  EXPECT_THAT(*response, ElementsAreArray(want));
  EXPECT_TRUE(tpm->Close().has_value());
}

TEST_F(SimulatorTransportTest, TwoOpenTransportsShareTheOneConnection) {
  // swtpm serves one connection at a time: with a socket each, the second
  // Send would wait for the first connection to close.
  std::unique_ptr<Transport> a = Open();
  std::unique_ptr<Transport> b = Open();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (Transport* t : {a.get(), b.get(), a.get(), b.get()}) {
    auto response = t->Send(GetPropertyCommand(0x100));
    ASSERT_TRUE(response.has_value()) << response.error().Message();
    EXPECT_EQ(Uint32At(*response, 6), 0u);
  }
  EXPECT_TRUE(a->Close().has_value());
  auto after = b->Send(GetPropertyCommand(0x100));
  EXPECT_TRUE(after.has_value()) << after.error().Message();
}

TEST_F(SimulatorTransportTest, ConcurrentSendersGetTheirOwnResponses) {
  // Each thread asks for its own property; a response that went to the wrong
  // thread, or a torn one, names another property.
  const uint32_t properties[] = {0x100, 0x105};
  std::vector<std::thread> threads;
  for (uint32_t property : properties) {
    threads.emplace_back([this, property] {
      std::unique_ptr<Transport> tpm = Open();
      ASSERT_NE(tpm, nullptr);
      for (int i = 0; i < 50; ++i) {
        auto response = tpm->Send(GetPropertyCommand(property));
        ASSERT_TRUE(response.has_value()) << response.error().Message();
        ASSERT_EQ(response->size(), 27u);
        EXPECT_EQ(Uint32At(*response, 19), property);
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST_F(SimulatorTransportTest, ConnectionReopensAfterTheLastClose) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<Transport> tpm = Open();
    ASSERT_NE(tpm, nullptr);
    auto response = tpm->Send(GetPropertyCommand(0x100));
    ASSERT_TRUE(response.has_value()) << response.error().Message();
    EXPECT_TRUE(tpm->Close().has_value());
  }
}

TEST_F(SimulatorTransportTest, SendAfterCloseFails) {
  std::unique_ptr<Transport> tpm = Open();
  ASSERT_NE(tpm, nullptr);
  EXPECT_TRUE(tpm->Close().has_value());
  EXPECT_TRUE(tpm->Close().has_value());
  auto response = tpm->Send(GetPropertyCommand(0x100));
  EXPECT_THAT(response, harness::FailedWithMessage("TPM simulator connection is closed"));
}

TEST_F(SimulatorTransportTest, EachSimulatorHasItsOwnConnection) {
  std::unique_ptr<Transport> main = Open();
  std::unique_ptr<Transport> other;
  {
    ::harness::ScopedTPM to_other(sims_.other);
    other = Open();
  }
  ASSERT_NE(main, nullptr);
  ASSERT_NE(other, nullptr);
  auto main_key = CreatePrimary(*main, TPM_RH_OWNER, StorageRootKeyTemplate());
  ASSERT_TRUE(main_key.has_value()) << main_key.error().Message();
  auto other_key = CreatePrimary(*other, TPM_RH_OWNER, StorageRootKeyTemplate());
  ASSERT_TRUE(other_key.has_value()) << other_key.error().Message();
  // Different seeds give different keys from one template.
  EXPECT_NE(main_key->name, other_key->name);
  EXPECT_TRUE(FlushContext(*main, main_key->handle).has_value());
  EXPECT_TRUE(FlushContext(*other, other_key->handle).has_value());
  auto other_loaded = ::harness::ListLoaded(sims_.other);
  ASSERT_TRUE(other_loaded.has_value()) << other_loaded.error().Message();
  EXPECT_TRUE(other_loaded->empty()) << other_loaded->ToString();
}

TEST_F(SimulatorTransportTest, LastCloseLeavesObjectsLoaded) {
  std::unique_ptr<Transport> tpm = Open();
  ASSERT_NE(tpm, nullptr);
  auto key = CreatePrimary(*tpm, TPM_RH_OWNER, StorageRootKeyTemplate());
  ASSERT_TRUE(key.has_value()) << key.error().Message();
  EXPECT_TRUE(tpm->Close().has_value());

  // A leak stays visible between operations, as it would with a TPM whose
  // resource manager flushes only when the process ends.
  auto loaded = ::harness::ListLoaded(sims_.main);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_THAT(loaded->transient, Contains(key->handle));

  std::unique_ptr<Transport> again = Open();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(FlushContext(*again, key->handle).has_value());
}

// The handles a tpm2-test-child printed, one per line.
std::vector<uint32_t> PrintedHandles(const std::string& out) {
  std::vector<uint32_t> handles;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    handles.push_back(static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 16)));
  }
  return handles;
}

base::Result<::harness::RunResult> RunChild(std::vector<std::string> args) {
  ::harness::ProcessOptions options;
  options.program = ::harness::HostPath(TESSEL_TPM2_TEST_CHILD);
  options.args = std::move(args);
  return ::harness::RunProgram(options, base::Deadline::After(std::chrono::seconds(60)));
}

TEST_F(SimulatorTransportTest, ProcessEndFlushesWhatItLeftLoaded) {
  struct Case {
    std::vector<std::string> args;
    size_t handles;
  } cases[] = {
      // Returns from main: the Transport closes, then the flush reconnects.
      {{"--create-primary"}, 1},
      {{"--create-primary", "--start-session", "--close"}, 2},
      // std::exit with the connection still open.
      {{"--create-primary", "--start-session", "--exit"}, 2},
      // The session of the sealing ended with its command; only the key is left.
      {{"--create-primary", "--seal"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto dir = ::harness::ScratchDir::Create("tessel-flush-record");
    ASSERT_TRUE(dir.has_value()) << dir.error().Message();
    ::harness::FlushRecord record(dir->path());
    auto run = RunChild(c.args);
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_EQ(run->err, "");
    std::vector<uint32_t> printed = PrintedHandles(run->out);
    EXPECT_EQ(printed.size(), c.handles) << run->out;
    ExpectNothingLoaded();
    // The record names what the flush found, so that a leak inside a run
    // shows even though the process's end cleans it up.
    std::vector<std::string> exits = record.Lines("exit");
    ASSERT_EQ(exits.size(), 1u);
    std::istringstream fields(exits[0]);
    std::string event, pid, context;
    fields >> event >> pid >> context;
    EXPECT_EQ(context, "0");
    std::vector<uint32_t> flushed;
    for (std::string h; fields >> h;) flushed.push_back(static_cast<uint32_t>(std::strtoul(h.c_str(), nullptr, 16)));
    std::sort(printed.begin(), printed.end());
    EXPECT_EQ(flushed, printed) << exits[0];
  }
}

TEST_F(SimulatorTransportTest, ProcessThatSkipsTheExitFlushLeavesItsObjects) {
  // The counterpart of the test above: without the flush at exit, the
  // objects stay, and the leftover check sees them.
  auto run = RunChild({"--create-primary", "--start-session", "--quick-exit"});
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  ASSERT_EQ(run->exit_code, 0) << run->err;
  std::vector<uint32_t> printed = PrintedHandles(run->out);
  ASSERT_EQ(printed.size(), 2u) << run->out;
  auto loaded = ::harness::ListLoaded(sims_.main);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ(loaded->transient, std::vector<uint32_t>{printed[0]});
  EXPECT_EQ(loaded->sessions, std::vector<uint32_t>{printed[1]});
  auto flushed = ::harness::FlushLoaded(sims_.main);
  EXPECT_TRUE(flushed.has_value()) << flushed.error().Message();
}

}  // namespace
}  // namespace tpm2
