// The bundled demo scenarios stay readable, and the migration demo describes
// one computer on both services.

#include <gtest/gtest.h>

#include <algorithm>

#include "base/file.h"
#include "cmd/tessel-engine-sim/scenario.h"
#include "cmd/tessel-engine-sim/state_file.h"
#include "harness/program_path.h"
#include "json/json.h"

namespace enginesim {
namespace {

Scenario ReadDemo(std::string_view name) {
  std::string path = harness::HostPath(std::string(TESSEL_DEMO_DIR) + "/" + std::string(name));
  auto text = base::ReadFile(path);
  EXPECT_TRUE(text.has_value()) << path << ": " << text.error().Message();
  if (!text) return {};
  auto s = ParseScenario(std::string(text->begin(), text->end()));
  EXPECT_TRUE(s.has_value()) << path << ": " << s.error().Message();
  return s.value_or(Scenario{});
}

std::vector<std::string> SortedAddresses(const ipnstate::Status& s) {
  std::vector<std::string> out;
  for (const netip::Addr& a : s.TailscaleIPs.value_or(std::vector<netip::Addr>{})) out.push_back(a.String());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DemoScenarioTest, EnrolmentDemoReads) {
  Scenario s = ReadDemo("engine.json");
  EXPECT_EQ(s.engine.status.BackendState, "NeedsLogin");
}

TEST(DemoScenarioTest, MigrationDemoIsOneComputerOnBothServices) {
  Scenario s = ReadDemo("migration.json");
  const EndpointScenario& from = s.tailscale;
  const EndpointScenario& to = s.engine;
  ASSERT_TRUE(from.identity.has_value());
  ASSERT_TRUE(to.identity.has_value());
  EXPECT_EQ(from.state_file, "Tailscale/server-state.conf");
  EXPECT_TRUE(to.state_file.empty());

  for (const EndpointScenario* e : {&from, &to}) {
    EXPECT_EQ(e->status.BackendState, "Running");
    ASSERT_TRUE(e->status.Self.has_value());
    EXPECT_TRUE(e->status.Self->Online);
    EXPECT_FALSE(e->status.Self->PublicKey.IsZero());
  }
  const ipnstate::PeerStatus& a = *from.status.Self;
  const ipnstate::PeerStatus& b = *to.status.Self;
  EXPECT_EQ(a.ID, b.ID);
  EXPECT_EQ(a.NodeID, b.NodeID);
  EXPECT_EQ(a.PublicKey, b.PublicKey);
  EXPECT_EQ(a.UserID, b.UserID);
  EXPECT_EQ(a.HostName, b.HostName);
  EXPECT_EQ(a.DNSName, b.DNSName);
  EXPECT_EQ(SortedAddresses(from.status), SortedAddresses(to.status));
  EXPECT_EQ(from.machine_key, to.machine_key);
  EXPECT_EQ(from.current_profile.Key, to.current_profile.Key);

  // The same settings apart from the unattended mode, which the move switches on.
  EXPECT_FALSE(from.prefs.ForceDaemon);
  EXPECT_TRUE(to.prefs.ForceDaemon);
  ipn::Prefs attended = to.prefs;
  attended.ForceDaemon = false;
  EXPECT_EQ(*json::Marshal(attended), *json::Marshal(from.prefs));

  auto entries = StateEntries(from);
  ASSERT_TRUE(entries.has_value()) << entries.error().Message();
  EXPECT_EQ(entries->count(from.current_profile.Key), 1u);
}

}  // namespace
}  // namespace enginesim
