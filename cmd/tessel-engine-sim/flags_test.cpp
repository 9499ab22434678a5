#include "cmd/tessel-engine-sim/flags.h"

#include <gtest/gtest.h>

#include "harness/result_matchers.h"

namespace enginesim {
namespace {

TEST(FlagsTest, Parses) {
  struct Case {
    std::vector<std::string> args;
    std::string scenario, record;
    std::vector<Service> services;
    std::string state_dir;
  };
  Case cases[] = {
      {{}, "", "", {Service::kEngine}},
      {{"--scenario", "s.json", "--record", "r.jsonl"}, "s.json", "r.jsonl", {Service::kEngine}},
      {{"--scenario=s.json", "--record=r=1.jsonl", "--service=tailscale"},
       "s.json",
       "r=1.jsonl",
       {Service::kTailscale}},
      {{"--service", "both"}, "", "", {Service::kEngine, Service::kTailscale}},
      {{"--service", "tailscale", "--service", "engine"}, "", "", {Service::kEngine}},
      {{"--state-dir", "/tmp/pd", "--service=both"}, "", "", {Service::kEngine, Service::kTailscale}, "/tmp/pd"},
      {{"--state-dir=C:\\Program Data"}, "", "", {Service::kEngine}, "C:\\Program Data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto f = ParseFlags(c.args);
    ASSERT_TRUE(f.has_value()) << f.error().Message();
    EXPECT_EQ(f->scenario_path, c.scenario);
    EXPECT_EQ(f->record_path, c.record);
    EXPECT_EQ(f->services, c.services);
    EXPECT_EQ(f->state_dir, c.state_dir);
    EXPECT_FALSE(f->help);
  }
}

TEST(FlagsTest, Help) {
  std::vector<std::string> args{"--help"};
  EXPECT_TRUE(ParseFlags(args)->help);
  EXPECT_TRUE(kUsage.starts_with("usage: tessel-engine-sim "));
  EXPECT_TRUE(kUsage.ends_with("\n"));
}

TEST(FlagsTest, Refuses) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  Case cases[] = {
      {{"--scenario"}, "flag --scenario needs a value"},
      {{"--service=both", "--state-dir"}, "flag --state-dir needs a value"},
      {{"--servic", "engine"}, R"(unknown flag "--servic")"},
      {{"scenario.json"}, R"(unknown flag "scenario.json")"},
      {{"--service", "all"}, R"(flag --service: "all" is not engine, tailscale or both)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto f = ParseFlags(c.args);
    EXPECT_THAT(f, harness::FailedWithMessage(c.error));
  }
}

}  // namespace
}  // namespace enginesim
