#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/migration/migration.h"

namespace migration {
namespace {

constexpr std::string_view kUnregistered = "an unregistered computer unexpectedly acquired an identity";
constexpr std::string_view kNotConnected = "the replacement has not connected to its control server";
constexpr std::string_view kIdentity = "the replacement device identity does not match";
constexpr std::string_view kAddresses = "the replacement addresses do not match";
constexpr std::string_view kSettings = "the replacement network settings do not match";

using Addresses = std::optional<std::vector<std::string>>;

Snapshot Registered() {
  Snapshot s;
  s.State = "Running";
  s.Online = true;
  s.Version = "1.80.0";
  s.ControlURL = "https://control.example.com";
  s.ProfileKey = "profile-1";
  s.DeviceID = "nDEVICE1";
  s.NodeID = 12345;
  s.NodeKey = "nodekey:" + std::string(64, '3');
  s.NetworkID = 9000000000000000000ull;
  s.Hostname = "desk";
  s.DNSName = "desk.example.ts.net.";
  s.Addresses = std::vector<std::string>{"100.64.0.7", "fd7a::7"};
  s.PrefsHash = std::string(64, 'a');
  s.Unattended = true;
  return s;
}

struct Case {
  std::string name;
  Snapshot expected;
  Snapshot observed;
  // Empty for acceptance.
  std::string_view message;
};

Snapshot With(Snapshot s, void (*edit)(Snapshot&)) {
  edit(s);
  return s;
}

std::vector<Case> Cases() {
  const Snapshot reg = Registered();
  Snapshot unregistered;
  unregistered.State = "NeedsLogin";
  return {
      // An unregistered source: only the observed identity and addresses count.
      {"unregistered stays unregistered", unregistered,
       With(Snapshot{},
            [](Snapshot& s) {
              s.State = "Stopped";
              s.Online = false;
              s.Hostname = "x";
            }),
       ""},
      {"unregistered with empty address list", unregistered,
       With(Snapshot{}, [](Snapshot& s) { s.Addresses.emplace(); }), ""},
      {"unregistered gains an address", unregistered,
       With(Snapshot{}, [](Snapshot& s) { s.Addresses = std::vector<std::string>{"100.64.0.9"}; }), kUnregistered},
      {"unregistered gains a device id", unregistered, With(Snapshot{}, [](Snapshot& s) { s.DeviceID = "nNEW"; }),
       kUnregistered},
      {"unregistered but observed fully running", unregistered, reg, kUnregistered},
      // Connected.
      {"identical", reg, reg, ""},
      {"state in lower case", reg, With(reg, [](Snapshot& s) { s.State = "running"; }), kNotConnected},
      {"running but offline", reg, With(reg, [](Snapshot& s) { s.Online = false; }), kNotConnected},
      {"expected state is not looked at",
       With(reg,
            [](Snapshot& s) {
              s.State = "Stopped";
              s.Online = false;
            }),
       reg, ""},
      {"offline beats identity", reg,
       With(reg,
            [](Snapshot& s) {
              s.Online = false;
              s.DeviceID = "nOTHER";
            }),
       kNotConnected},
      // Identity.
      {"device id", reg, With(reg, [](Snapshot& s) { s.DeviceID = "nDEVICE2"; }), kIdentity},
      {"node id", reg, With(reg, [](Snapshot& s) { s.NodeID = 12346; }), kIdentity},
      {"node key missing", reg, With(reg, [](Snapshot& s) { s.NodeKey.clear(); }), kIdentity},
      {"network id", reg, With(reg, [](Snapshot& s) { s.NetworkID += 1; }), kIdentity},
      {"only hostname", reg, With(reg, [](Snapshot& s) { s.Hostname = "desk2"; }), kIdentity},
      {"hostname letter case", reg, With(reg, [](Snapshot& s) { s.Hostname = "Desk"; }), kIdentity},
      {"dns name", reg, With(reg, [](Snapshot& s) { s.DNSName = "desk.other.ts.net."; }), kIdentity},
      {"identity and addresses both differ", reg,
       With(reg,
            [](Snapshot& s) {
              s.Hostname = "h";
              s.Addresses.reset();
            }),
       kIdentity},
      // Addresses.
      {"same addresses in another order", reg,
       With(reg,
            [](Snapshot& s) {
              s.Addresses = std::vector<std::string>{"fd7a::7", "100.64.0.7"};
            }),
       ""},
      {"duplicates count",
       With(reg,
            [](Snapshot& s) {
              s.Addresses = std::vector<std::string>{"a", "a", "b"};
            }),
       With(reg,
            [](Snapshot& s) {
              s.Addresses = std::vector<std::string>{"a", "b", "b"};
            }),
       kAddresses},
      {"one address missing", reg, With(reg, [](Snapshot& s) { s.Addresses = std::vector<std::string>{"100.64.0.7"}; }),
       kAddresses},
      {"empty against absent", With(reg, [](Snapshot& s) { s.Addresses.emplace(); }),
       With(reg, [](Snapshot& s) { s.Addresses.reset(); }), kAddresses},
      {"absent against empty", With(reg, [](Snapshot& s) { s.Addresses.reset(); }),
       With(reg, [](Snapshot& s) { s.Addresses.emplace(); }), kAddresses},
      {"absent against absent", With(reg, [](Snapshot& s) { s.Addresses.reset(); }),
       With(reg, [](Snapshot& s) { s.Addresses.reset(); }), ""},
      {"empty against empty", With(reg, [](Snapshot& s) { s.Addresses.emplace(); }),
       With(reg, [](Snapshot& s) { s.Addresses.emplace(); }), ""},
      {"address letter case", reg,
       With(reg,
            [](Snapshot& s) {
              s.Addresses = std::vector<std::string>{"100.64.0.7", "FD7A::7"};
            }),
       kAddresses},
      // Network settings.
      {"only control URL", reg, With(reg, [](Snapshot& s) { s.ControlURL += "/"; }), kSettings},
      {"only prefs hash", reg, With(reg, [](Snapshot& s) { s.PrefsHash[0] = 'b'; }), kSettings},
      {"addresses beat settings", reg,
       With(reg,
            [](Snapshot& s) {
              s.Addresses.reset();
              s.ControlURL = "x";
            }),
       kAddresses},
      // Never compared.
      {"version, profile key and unattended", reg,
       With(reg,
            [](Snapshot& s) {
              s.Version = "2.0";
              s.ProfileKey = "p2";
              s.Unattended = false;
            }),
       ""},
  };
}

TEST(CompareTest, AcceptsOrNamesTheFirstFailingTest) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto got = Compare(c.expected, c.observed);
    if (c.message.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.message);
    EXPECT_EQ(got.error().Cause(), nullptr);
  }
}

}  // namespace
}  // namespace migration
