#pragma once

// The base of the tests that talk to a TPM: the fixture's two simulators,
// emptied of what an earlier process left, this process pointed at the main
// one, and after each test a check that
// neither simulator holds anything loaded, and, through the test TPM Base
// Services library, that no context closed with anything left loaded (the
// library flushes that, as Windows does).

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "harness/scratch_dir.h"
#include "harness/swtpm.h"

namespace tpm {

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sims = ::harness::FixtureSimulators();
    ASSERT_TRUE(sims.has_value()) << sims.error().Message();
    sims_ = *sims;
    // What an earlier process left is its failure, reported here.
    auto leftovers = ::harness::FlushLeftovers(sims_);
    ASSERT_TRUE(leftovers.has_value()) << leftovers.error().Message();
    if (!leftovers->empty()) std::cerr << "flushed what an earlier test process left loaded: " << *leftovers << "\n";
    main_.emplace(sims_.main);
    auto dir = ::harness::ScratchDir::Create("tpm-test");
    ASSERT_TRUE(dir.has_value()) << dir.error().Message();
    dir_.emplace(std::move(*dir));
    record_.emplace(dir_->path());
  }

  void TearDown() override {
    if (!main_) return;
    ExpectNothingLoaded(sims_.main);
    ExpectNothingLoaded(sims_.other);
    if (record_) {
      EXPECT_EQ(record_->Lines("close"), std::vector<std::string>{});
    }
  }

  static void ExpectNothingLoaded(const ::harness::Simulator& sim) {
    auto loaded = ::harness::ListLoaded(sim);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_TRUE(loaded->empty()) << sim.name << ": " << loaded->ToString();
  }
  void ExpectNothingLoaded() const { ExpectNothingLoaded(sims_.main); }

  std::string Path(std::string_view name = "state.conf") const { return dir_->Join(name); }

  ::harness::Simulators sims_;
  std::optional<::harness::ScopedTPM> main_;
  std::optional<::harness::ScratchDir> dir_;
  std::optional<::harness::FlushRecord> record_;
};

// The messages of an error and its causes, outermost first.
inline std::vector<std::string> Chain(const base::Error& e) {
  std::vector<std::string> messages;
  for (const base::Error* c = &e; c != nullptr; c = c->Cause()) messages.push_back(c->Message());
  return messages;
}

}  // namespace tpm
