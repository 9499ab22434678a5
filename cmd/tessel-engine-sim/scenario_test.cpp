/*
 * Exercises scenario parsing from JSON text to finished state, then fault validation and the names
 * of services and kinds. The scenario tests go from plain defaults through merging to identities,
 * where derived values and explicit members compete. Refusals are table-driven and pair an input
 * with its error message, so rewording a message in the parser means changing it here too. The
 * identity tests share one JSON constant and a helper that places members before or after it.
 */
#include "cmd/tessel-engine-sim/scenario.h"

#include <gtest/gtest.h>

#include "harness/result_matchers.h"
#include "json/json.h"

namespace enginesim {
namespace {

TEST(ScenarioTest, EmptyScenarioGivesTheDefaults) {
  // Neither section is named, so both come straight from the EndpointScenario constructor.
  auto s = ParseScenario("{}");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  for (Service service : {Service::kEngine, Service::kTailscale}) {
    SCOPED_TRACE(ServiceName(service));
    const EndpointScenario& e = s->For(service);
    EXPECT_EQ(e.status.BackendState, "NeedsLogin");
    EXPECT_EQ(e.status.Version, "1.0.0-sim");
    EXPECT_FALSE(e.status.Self.has_value());
    // The 32 bytes 0x40 to 0x5f, written as 64 hex digits.
    EXPECT_EQ(e.machine_key.String(), "mkey:404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f");
    EXPECT_EQ(e.registration_delay_ms, 0);
    EXPECT_EQ(e.approval.user_id.value, 1001);
    EXPECT_TRUE(e.faults.empty());
    EXPECT_FALSE(e.busy);
  }
}

TEST(ScenarioTest, NamedMembersMergeIntoTheDefaults) {
  // Changes one member or a few at several depths, so that the neighbours of each can be checked
  // for their defaults. The fault names no status, which is allowed because its kind is drop.
  auto s = ParseScenario(R"({
    "engine": {"status": {"BackendState": "Running", "TailscaleIPs": ["100.64.0.5"]},
               "prefs": {"WantRunning": true},
               "registration_delay_ms": 1500,
               "approval": {"user_id": 9},
               "faults": [{"path": "/localapi/v0/status", "kind": "drop", "times": 1}],
               "busy": true},
    "tailscale": {"machine_key": "mkey:0000000000000000000000000000000000000000000000000000000000000001"}})");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->engine.status.BackendState, "Running");
  EXPECT_EQ(s->engine.status.Version, "1.0.0-sim");  // kept
  EXPECT_EQ(s->engine.status.TailscaleIPs->at(0).String(), "100.64.0.5");
  EXPECT_TRUE(s->engine.prefs.WantRunning);
  EXPECT_EQ(s->engine.registration_delay_ms, 1500);
  EXPECT_EQ(s->engine.approval.user_id.value, 9);
  EXPECT_EQ(s->engine.approval.display_name, "Example Network");  // kept
  ASSERT_EQ(s->engine.faults.size(), 1u);
  EXPECT_EQ(s->engine.faults[0].kind, FaultKind::kDrop);
  EXPECT_EQ(s->engine.faults[0].times, 1);
  EXPECT_TRUE(s->engine.busy);
  EXPECT_EQ(s->tailscale.machine_key.String(), "mkey:0000000000000000000000000000000000000000000000000000000000000001");
  // Naming only the machine key leaves the rest of this section alone, and nothing leaks over from
  // the engine section.
  EXPECT_EQ(s->tailscale.status.BackendState, "NeedsLogin");
}

TEST(ScenarioTest, RefusesWhatItCannotUse) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // The misspelt keys and the unknown kind fail while the JSON is being read; the negative delay,
  // the zero user and the reply without a status parse well and fail in validation. Both routes
  // put "scenario: " in front.
  Case cases[] = {
      {R"({"engin": {}})", R"(scenario: json: unknown field "engin")"},
      {R"({"engine": {"status": {"BackendStat": "x"}}})", R"(scenario: json: unknown field "BackendStat")"},
      {R"({"engine": {"registration_delay_ms": -1}})", "scenario: registration_delay_ms -1 is negative"},
      {R"({"engine": {"approval": {"user_id": 0}}})", "scenario: approval user_id must not be 0"},
      {R"({"engine": {"faults": [{"path": "/x", "kind": "explode"}]}})",
       R"(scenario: unknown fault kind "explode" (want reply, malformed, truncated, drop or delay))"},
      {R"({"tailscale": {"faults": [{"path": "/x", "kind": "reply"}]}})",
       "scenario: fault of kind reply needs a status from 100 to 599, not 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto s = ParseScenario(c.json);
    EXPECT_THAT(s, harness::FailedWithMessage(c.error));
  }
}

// The public keys expected further down are computed from these two private keys, so they have to
// change together. No profile key is given, which lets the tests see it being filled in.
constexpr std::string_view kIdentity = R"({
    "machine_private": "privkey:5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
    "node_private": "privkey:77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
    "stable_node_id": "nTEST7", "node_id": 7, "user_id": 40021,
    "login_name": "office@example.com", "display_name": "Example Office",
    "host_name": "office-pc", "dns_name": "office-pc.example.net.",
    "tailscale_ips": ["100.101.102.103"], "control_url": "https://control.example.net"})";

// The helper adds no commas: `before` must end with one and `after` must begin with one, unless
// they are empty.
std::string WithIdentity(std::string_view before, std::string_view after = "") {
  return "{\"tailscale\": {" + std::string(before) + "\"identity\": " + std::string(kIdentity) + std::string(after) +
         "}}";
}

TEST(ScenarioTest, IdentityFillsWhatTheServiceReports) {
  auto s = ParseScenario(WithIdentity("", R"(, "state_file": "Tailscale/server-state.conf")"));
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  const EndpointScenario& t = s->tailscale;
  EXPECT_EQ(t.state_file, "Tailscale/server-state.conf");
  EXPECT_EQ(t.status.Version, "1.0.0-sim");  // kept
  // The plain default is "NeedsLogin"; the identity alone turns it into "Running".
  EXPECT_EQ(t.status.BackendState, "Running");
  ASSERT_TRUE(t.status.Self.has_value());
  EXPECT_EQ(t.status.Self->ID.value, "nTEST7");
  // The public half of node_private. The approval must carry the same key, which is checked below.
  EXPECT_EQ(t.status.Self->PublicKey.String(),
            "nodekey:8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_TRUE(t.status.Self->Online);
  EXPECT_EQ(t.prefs.ControlURL, "https://control.example.net");
  EXPECT_TRUE(t.prefs.WantRunning);
  EXPECT_FALSE(t.prefs.ForceDaemon);
  EXPECT_EQ(t.current_profile.Key, "profile-sim7");
  ASSERT_EQ(t.profiles.size(), 1u);
  EXPECT_EQ(t.profiles[0], t.current_profile);
  // The public half of machine_private, in place of the 0x40 pattern.
  EXPECT_EQ(t.machine_key.String(), "mkey:de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  EXPECT_EQ(t.approval.node_key, t.status.Self->PublicKey);
  EXPECT_EQ(t.approval.user_id.value, 40021);
  ASSERT_TRUE(t.identity.has_value());
  // Shows that the stored identity is the completed one and not the shorter form from the text.
  EXPECT_EQ(t.identity->profile_key, "profile-sim7");
  // The other section is untouched.
  EXPECT_EQ(s->engine.status.BackendState, "NeedsLogin");
  EXPECT_FALSE(s->engine.identity.has_value());
}

TEST(ScenarioTest, ExplicitMembersWinOverTheIdentityWhereverTheyStand) {
  // Mixes the ways in which a member can win: nested objects change only the keys they name, the
  // empty list replaces the derived profile list, and the machine key replaces a single value.
  std::string members =
      R"("status": {"BackendState": "Stopped", "Self": {"Online": false}},
         "prefs": {"ForceDaemon": true},
         "current_profile": {"Name": "renamed"},
         "profiles": [],
         "machine_key": "mkey:0000000000000000000000000000000000000000000000000000000000000001")";
  // The same members once before and once after the identity. Both must give the same result,
  // because the explicit members are read again after the derivation.
  for (const std::string& text : {WithIdentity(members + ", "), WithIdentity("", ", " + members)}) {
    SCOPED_TRACE(text);
    auto s = ParseScenario(text);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    const EndpointScenario& t = s->tailscale;
    EXPECT_EQ(t.status.BackendState, "Stopped");
    // Self exists only through the identity, so this value was merged into a derived object.
    EXPECT_FALSE(t.status.Self->Online);
    EXPECT_EQ(t.status.Self->HostName, "office-pc");  // derived, kept
    EXPECT_TRUE(t.prefs.ForceDaemon);
    EXPECT_EQ(t.prefs.ControlURL, "https://control.example.net");
    EXPECT_EQ(t.current_profile.Name, "renamed");
    EXPECT_EQ(t.current_profile.Key, "profile-sim7");
    // The derived list has one entry; an explicit [] empties it instead of adding nothing to it.
    EXPECT_TRUE(t.profiles.empty());
    EXPECT_EQ(t.machine_key.String(), "mkey:0000000000000000000000000000000000000000000000000000000000000001");
  }
}

TEST(ScenarioTest, BothSectionsCanHoldTheSameIdentity) {
  // Only the tailscale section names a preference. This shows that each section is derived
  // separately, even from equal identities.
  std::string text = "{\"engine\": {\"identity\": " + std::string(kIdentity) +
                     "}, \"tailscale\": {\"identity\": " + std::string(kIdentity) +
                     R"(, "prefs": {"ForceDaemon": true}}})";
  auto s = ParseScenario(text);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  // The preference that differs is not part of the status, so both statuses remain equal.
  EXPECT_EQ(s->engine.status, s->tailscale.status);
  EXPECT_EQ(s->engine.current_profile, s->tailscale.current_profile);
  EXPECT_FALSE(s->engine.prefs.ForceDaemon);
  EXPECT_TRUE(s->tailscale.prefs.ForceDaemon);
}

TEST(ScenarioTest, RefusesABadIdentity) {
  struct Case {
    // Owns its text, because WithIdentity returns a temporary string and a string_view of it would
    // dangle.
    std::string json;
    std::string_view error;
  };
  // The key "abcd" fails while being read, with 4 hex digits instead of 64, whereas the missing
  // machine_private is found only by validation. In the last case the identity is good, and the
  // misspelt key beside it is still refused.
  Case cases[] = {
      {R"({"engine": {"state_file": "x.conf"}})", "scenario: state_file needs an identity"},
      {R"({"tailscale": {"identity": {"node_private": "privkey:77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"}}})",
       "scenario: identity machine_private must be a non-zero key"},
      {R"({"tailscale": {"identity": {"node_private": "privkey:abcd"}}})",
       "scenario: key hex has the wrong size, got 4 want 64"},
      {R"({"tailscale": {"identity": {"nodeprivate": "x"}}})", R"(scenario: json: unknown field "nodeprivate")"},
      {WithIdentity(R"("status": {"Self": {"Onlin": true}}, )"), R"(scenario: json: unknown field "Onlin")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto s = ParseScenario(c.json);
    EXPECT_THAT(s, harness::FailedWithMessage(c.error));
  }
}

TEST(FaultTest, Validation) {
  struct Case {
    Fault fault;
    std::string_view error;  // empty: valid
  };
  // Members left out keep their defaults, so a case without a kind is a reply. 99 and 600 lie just
  // outside the accepted range. The drop case sets only a status and the malformed case only a
  // body, so each half of that check is tested by itself.
  Case cases[] = {
      {{.path = "/localapi/v0/status", .status = 500}, ""},
      {{.path = "/localapi/v0/status", .kind = FaultKind::kDelay, .delay_ms = 10}, ""},
      {{.path = "", .status = 500}, R"(fault path "" does not begin with /)"},
      {{.path = "/a?b=1", .status = 500}, R"(fault path "/a?b=1" has a query)"},
      {{.path = "/a", .status = 99}, "fault of kind reply needs a status from 100 to 599, not 99"},
      {{.path = "/a", .status = 600}, "fault of kind reply needs a status from 100 to 599, not 600"},
      {{.path = "/a", .kind = FaultKind::kDrop, .status = 500},
       "status and body belong to faults of kind reply, not drop"},
      {{.path = "/a", .kind = FaultKind::kMalformed, .body = "x"},
       "status and body belong to faults of kind reply, not malformed"},
      {{.path = "/a", .kind = FaultKind::kDelay, .delay_ms = -5}, "fault delay_ms -5 is negative"},
      {{.path = "/a", .kind = FaultKind::kDrop, .times = -1}, "fault times -1 is negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*json::Marshal(c.fault));
    auto v = ValidateFault(c.fault);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a success.
      EXPECT_TRUE(v.has_value()) << v.error().Message();
    } else {
      EXPECT_THAT(v, harness::FailedWithMessage(c.error));
    }
  }
}

TEST(FaultTest, JSONFormUsesKindNames) {
  Fault f{.path = "/p", .kind = FaultKind::kTruncated, .delay_ms = 5};
  // Members at their defaults are written as well, in the order of the field table.
  EXPECT_EQ(*json::Marshal(f),
            R"({"path":"/p","method":"","kind":"truncated","status":0,"body":"","delay_ms":5,"times":0})");
}

TEST(ServiceTest, NamesAndPipes) {
  EXPECT_EQ(*ParseService("engine"), Service::kEngine);
  EXPECT_EQ(*ParseService("tailscale"), Service::kTailscale);
  EXPECT_EQ(ParseService("Engine").error().Message(), R"(unknown service "Engine" (want engine or tailscale))");
  // The paths are spelled out instead of using the constants, so a changed constant makes the test
  // fail.
  EXPECT_EQ(ServicePipe(Service::kEngine), R"(\\.\pipe\ProtectedPrefix\Administrators\LumenfieldTessel\engine)");
  EXPECT_EQ(ServicePipe(Service::kTailscale), R"(\\.\pipe\ProtectedPrefix\Administrators\Tailscale\tailscaled)");
}

}  // namespace
}  // namespace enginesim
