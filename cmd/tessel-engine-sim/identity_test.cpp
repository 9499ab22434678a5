#include "cmd/tessel-engine-sim/identity.h"

#include <gtest/gtest.h>

#include "harness/result_matchers.h"
#include "json/json.h"

namespace enginesim {
namespace {

// X25519 key pairs with published answers (RFC 7748, section 6.1).
constexpr std::string_view kNodePrivate = "privkey:77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr std::string_view kNodePublic = "nodekey:8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kMachinePrivate = "privkey:5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";

Identity Sample() {
  Identity id;
  EXPECT_TRUE(id.node_private.UnmarshalText(kNodePrivate).has_value());
  EXPECT_TRUE(id.machine_private.UnmarshalText(kMachinePrivate).has_value());
  id.stable_node_id = tailcfg::StableNodeID("nTEST7");
  id.node_id = tailcfg::NodeID(7);
  id.user_id = tailcfg::UserID(40021);
  id.login_name = "office@example.com";
  id.display_name = "Example Office";
  id.host_name = "office-pc";
  id.dns_name = "office-pc.example.net.";
  id.tailscale_ips = {*netip::Addr::Parse("100.101.102.103"), *netip::Addr::Parse("fd7a:115c:a1e0::6566:6768")};
  id.control_url = "https://control.example.net";
  return id;
}

TEST(IdentityTest, Validation) {
  struct Case {
    std::string_view name;
    void (*spoil)(Identity&);
    std::string_view error;  // empty: valid
  };
  Case cases[] = {
      {"complete", [](Identity&) {}, ""},
      {"no names or addresses",
       [](Identity& id) {
         id.login_name.clear();
         id.host_name.clear();
         id.tailscale_ips.clear();
         id.control_url.clear();
       },
       ""},
      {"zero machine key", [](Identity& id) { id.machine_private = {}; },
       "identity machine_private must be a non-zero key"},
      {"zero node key", [](Identity& id) { id.node_private = {}; }, "identity node_private must be a non-zero key"},
      {"no stable node ID", [](Identity& id) { id.stable_node_id = {}; }, "identity stable_node_id must not be empty"},
      {"node ID 0", [](Identity& id) { id.node_id = {}; }, "identity node_id must not be 0"},
      {"user ID 0", [](Identity& id) { id.user_id = {}; }, "identity user_id must not be 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Identity id = Sample();
    c.spoil(id);
    auto v = ValidateIdentity(id);
    if (c.error.empty()) {
      EXPECT_TRUE(v.has_value()) << v.error().Message();
    } else {
      EXPECT_THAT(v, harness::FailedWithMessage(c.error));
    }
  }
}

TEST(IdentityTest, DefaultsNameTheProfileAfterTheNode) {
  Identity id = WithDefaults(Sample());
  EXPECT_EQ(id.profile_id, "sim7");
  EXPECT_EQ(id.profile_key, "profile-sim7");

  Identity named = Sample();
  named.profile_id = "a1b2";
  named = WithDefaults(named);
  EXPECT_EQ(named.profile_id, "a1b2");
  EXPECT_EQ(named.profile_key, "profile-a1b2");

  named.profile_key = "custom";
  EXPECT_EQ(WithDefaults(named).profile_key, "custom");
}

TEST(IdentityTest, StatusIsThatOfAConnectedNodeAndKeepsTheRest) {
  ipnstate::Status status;
  status.Version = "1.2.3";
  status.BackendState = "NeedsLogin";
  status.AuthURL = "https://control.example.net/register/abc";
  status.Health = std::vector<std::string>{"warning"};
  ApplyIdentityStatus(Sample(), status);

  EXPECT_EQ(status.Version, "1.2.3");
  EXPECT_EQ(status.Health->size(), 1u);
  EXPECT_EQ(status.BackendState, "Running");
  EXPECT_TRUE(status.HaveNodeKey);
  EXPECT_EQ(status.AuthURL, "");
  ASSERT_TRUE(status.TailscaleIPs.has_value());
  ASSERT_EQ(status.TailscaleIPs->size(), 2u);
  EXPECT_EQ((*status.TailscaleIPs)[1].String(), "fd7a:115c:a1e0::6566:6768");
  ASSERT_TRUE(status.Self.has_value());
  const ipnstate::PeerStatus& self = *status.Self;
  EXPECT_EQ(self.ID.value, "nTEST7");
  EXPECT_EQ(self.NodeID.value, 7);
  EXPECT_EQ(self.PublicKey.String(), kNodePublic);
  EXPECT_EQ(self.HostName, "office-pc");
  EXPECT_EQ(self.DNSName, "office-pc.example.net.");
  EXPECT_EQ(self.UserID.value, 40021);
  EXPECT_TRUE(self.Online);
  EXPECT_EQ(self.TailscaleIPs, status.TailscaleIPs);
  ASSERT_TRUE(status.User.has_value());
  ASSERT_EQ(status.User->count(tailcfg::UserID(40021)), 1u);
  EXPECT_EQ(status.User->at(tailcfg::UserID(40021)).DisplayName, "Example Office");
}

TEST(IdentityTest, NoAddressesAreReportedAsNone) {
  Identity id = Sample();
  id.tailscale_ips.clear();
  ipnstate::Status status;
  ApplyIdentityStatus(id, status);
  EXPECT_FALSE(status.TailscaleIPs.has_value());
  EXPECT_FALSE(status.Self->TailscaleIPs.has_value());
}

TEST(IdentityTest, PrefsAndProfile) {
  Identity id = WithDefaults(Sample());
  ipn::Prefs prefs = IdentityPrefs(id);
  ipn::Prefs want;
  want.ControlURL = "https://control.example.net";
  want.WantRunning = true;
  EXPECT_EQ(*json::Marshal(prefs), *json::Marshal(want));
  EXPECT_FALSE(prefs.Persist.has_value());

  ipn::LoginProfile profile = IdentityProfile(id);
  EXPECT_EQ(profile.ID, "sim7");
  EXPECT_EQ(profile.Name, "office@example.com");
  EXPECT_EQ(profile.NetworkProfile.DisplayName, "Example Office");
  EXPECT_EQ(profile.Key, "profile-sim7");
  EXPECT_EQ(profile.UserProfile.ID.value, 40021);
  EXPECT_EQ(profile.UserProfile.LoginName, "office@example.com");
  EXPECT_EQ(profile.NodeID.value, "nTEST7");
  EXPECT_EQ(profile.ControlURL, "https://control.example.net");
}

TEST(IdentityTest, PersistCarriesTheNodeIdentity) {
  persist::Persist p = IdentityPersist(Sample());
  EXPECT_EQ(p.PrivateNodeKey.MarshalText(), kNodePrivate);
  EXPECT_TRUE(p.OldPrivateNodeKey.IsZero());
  EXPECT_EQ(p.NodeID.value, "nTEST7");
  EXPECT_EQ(p.UserProfile.ID.value, 40021);
  EXPECT_EQ(p.UserProfile.DisplayName, "Example Office");
  EXPECT_EQ(p.AttestationKey, nullptr);
  std::string text = *json::Marshal(p);
  EXPECT_TRUE(text.starts_with(R"({"PrivateNodeKey":")" + std::string(kNodePrivate) + "\"")) << text;
  EXPECT_EQ(text.find("AttestationKey"), std::string::npos) << text;
}

}  // namespace
}  // namespace enginesim
