/*
 * Drives ServiceState without a transport and checks its replies, decoding the JSON where the
 * content matters. The fixture tests build their states from scenarios filled in by hand or parsed
 * from JSON, and those states share the fixture's clock, so login delays pass without sleeping.
 * Effects of an edit, login, approval or reset are read back through later GET requests; for a
 * login that request matters, because reading the status is what moves a due address into it. The
 * token and URL functions are tested on their own.
 */
#include "cmd/tessel-engine-sim/service_state.h"

#include <gtest/gtest.h>

#include <regex>

#include "harness/result_matchers.h"
#include "json/json.h"

namespace enginesim {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The two literals join into one JSON object. ControlURL is what a later login builds its
// registration address from, and Hostname is what Approve copies into the Self entry.
constexpr std::string_view kStart =
    R"({"FrontendLogID":"","UpdatePrefs":{"ControlURL":"http://127.0.0.1:8080","WantRunning":true,)"
    R"("Hostname":"pc-1","ForceDaemon":true},"AuthKey":""})";

// A clock that moves only when told to.
struct FakeClock {
  // The starting value does not matter, because due times are computed from this same clock and
  // only differences count.
  steady_clock::time_point now = steady_clock::time_point() + std::chrono::hours(1);
  // The returned function holds a pointer to this object. Changes to `now` therefore reach states
  // that already exist, but the clock must outlive them and stay where it is.
  ServiceState::Clock Fn() {
    return [this] { return now; };
  }
};

// The engine section of a scenario.
EndpointScenario Engine(std::string_view section) {
  // The section becomes the value of the "engine" key, so {"status":{}} is parsed as
  // {"engine":{"status":{}}}.
  auto s = ParseScenario(R"({"engine":)" + std::string(section) + "}");
  // ASSERT macros need a function returning void, so this helper records the failure and goes on
  // with a default scenario. The streamed message is evaluated only when the check fails, so
  // error() is not called on a success.
  EXPECT_TRUE(s.has_value()) << s.error().Message();
  return s.has_value() ? s->engine : EndpointScenario{};
}

// Also checks for status 200, so a fault or an error reply fails here with its body in the
// message. An undecodable body yields an empty status and the test goes on.
ipnstate::Status StatusOf(const Outcome& out) {
  EXPECT_EQ(out.reply.status, 200) << out.reply.body;
  auto s = ipnstate::DecodeStatus(out.reply.body);
  EXPECT_TRUE(s.has_value()) << out.reply.body;
  return s.value_or(ipnstate::Status{});
}

ipn::Prefs PrefsOf(const Outcome& out) {
  EXPECT_EQ(out.reply.status, 200) << out.reply.body;
  ipn::Prefs p;
  EXPECT_TRUE(json::Unmarshal(out.reply.body, p).has_value()) << out.reply.body;
  return p;
}

// Leaves the status code to the caller, since errors arrive with 400, 404, 405 or 500. The local
// struct mirrors the {"error": "..."} shape that the service sends.
std::string ErrorOf(const Outcome& out) {
  struct Body {
    std::string error;
    static const json::FieldTable<Body>& JSONFields() {
      static const json::FieldTable<Body> t("Body", {json::Field<&Body::error>("error")});
      return t;
    }
  } b;
  EXPECT_TRUE(json::Unmarshal(out.reply.body, b).has_value()) << out.reply.body;
  return b.error;
}

class ServiceStateTest : public ::testing::Test {
 protected:
  // ServiceState holds a mutex and can be neither copied nor moved. Returning it works because the
  // object is built directly in the caller's variable; storing it in a local here first would not
  // compile.
  ServiceState Make(EndpointScenario s = {}, Service service = Service::kEngine) {
    return ServiceState(service, std::move(s), clock_.Fn());
  }
  Outcome Get(ServiceState& st, std::string_view target) { return st.Handle("GET", target, ""); }
  // Start and interactive login, as the agent sends them.
  void StartLogin(ServiceState& st) {
    // The start must come first: it sets the ControlURL, without which the login fails unless the
    // scenario names a registration address. A failed ASSERT leaves only this helper, not the test
    // that called it.
    ASSERT_EQ(st.Handle("POST", "/localapi/v0/start", kStart).reply.status, 204);
    ASSERT_EQ(st.Handle("POST", "/localapi/v0/login-interactive", "").reply.status, 204);
  }

  // A fixture member, so it outlives the states, which are locals of the test bodies and point to
  // it.
  FakeClock clock_;
};

TEST_F(ServiceStateTest, StatusComesFromTheScenarioAndDropsPeersOnRequest) {
  EndpointScenario sc = Engine(R"({"status":{
      "Version":"1.2.3","BackendState":"Running","Health":["warn <x>"],
      "TailscaleIPs":["100.64.0.9"],
      "Peer":{"nodekey:0000000000000000000000000000000000000000000000000000000000000001":{"HostName":"peer"}}}})");
  ServiceState st = Make(sc);

  ipnstate::Status with_peers = StatusOf(Get(st, "/localapi/v0/status"));
  EXPECT_EQ(with_peers.Version, "1.2.3");
  EXPECT_EQ(with_peers.BackendState, "Running");
  ASSERT_TRUE(with_peers.Health.has_value());
  EXPECT_EQ(*with_peers.Health, std::vector<std::string>{"warn <x>"});
  ASSERT_TRUE(with_peers.Peer.has_value());
  EXPECT_EQ(with_peers.Peer->size(), 1u);

  Outcome no_peers = Get(st, "/localapi/v0/status?peers=false");
  EXPECT_EQ(no_peers.reply.content_type, "application/json");
  // Searches the raw text, because the point is that the key is still present with the value null
  // rather than left out.
  EXPECT_NE(no_peers.reply.body.find(R"("Peer":null)"), std::string::npos) << no_peers.reply.body;
  // Dropping the peers must leave the other fields as they were.
  EXPECT_EQ(StatusOf(no_peers).TailscaleIPs->at(0).String(), "100.64.0.9");
}

TEST_F(ServiceStateTest, PrefsEditChangesOnlyFlaggedFieldsAndAnswersTheResult) {
  EndpointScenario sc;
  sc.prefs.ControlURL = "http://127.0.0.1:9";
  sc.prefs.Hostname = "before";
  ServiceState st = Make(sc);

  // Hostname is sent without its HostnameSet flag, so its value must be ignored, while WantRunning
  // comes with its flag and is applied.
  Outcome edited =
      st.Handle("PATCH", "/localapi/v0/prefs", R"({"WantRunning":true,"Hostname":"ignored","WantRunningSet":true})");
  ipn::Prefs after = PrefsOf(edited);
  EXPECT_TRUE(after.WantRunning);
  EXPECT_EQ(after.Hostname, "before");
  EXPECT_EQ(after.ControlURL, "http://127.0.0.1:9");
  // Comparing the encoded forms covers the encoded preferences as a whole, and shows that the edit
  // was stored and not only echoed.
  EXPECT_EQ(*json::Marshal(PrefsOf(Get(st, "/localapi/v0/prefs"))), *json::Marshal(after));
}

TEST_F(ServiceStateTest, WantRunningSwitchesAnEnrolledEngineOnly) {
  // This state has neither an address nor a Self entry, so the edit reaches the preferences but
  // does not turn "NeedsLogin" into "Stopped".
  ServiceState fresh = Make();
  (void)fresh.Handle("PATCH", "/localapi/v0/prefs", R"({"WantRunning":false,"WantRunningSet":true})");
  EXPECT_EQ(StatusOf(Get(fresh, "/localapi/v0/status")).BackendState, "NeedsLogin");

  // A user on the Self entry is enough to count as enrolled; no addresses are given here.
  ServiceState enrolled = Make(Engine(R"({"status":{"BackendState":"Running","Self":{"UserID":5}}})"));
  (void)enrolled.Handle("PATCH", "/localapi/v0/prefs", R"({"WantRunning":false,"WantRunningSet":true})");
  EXPECT_EQ(StatusOf(Get(enrolled, "/localapi/v0/status")).BackendState, "Stopped");
  (void)enrolled.Handle("PATCH", "/localapi/v0/prefs", R"({"WantRunning":true,"WantRunningSet":true})");
  EXPECT_EQ(StatusOf(Get(enrolled, "/localapi/v0/status")).BackendState, "Running");
}

TEST_F(ServiceStateTest, UndecodableBodiesAreRefusedWith400) {
  ServiceState st = Make();
  struct Case {
    std::string_view method, path;
  };
  // These are the two requests whose bodies are decoded. Both decode into a local object first, so
  // a failure must leave the preferences untouched.
  for (Case c : {Case{"PATCH", "/localapi/v0/prefs"}, Case{"POST", "/localapi/v0/start"}}) {
    SCOPED_TRACE(c.path);
    Outcome out = st.Handle(c.method, c.path, "{not json");
    EXPECT_EQ(out.reply.status, 400);
    // The part that both messages share: "decoding the preference edit" and "decoding the start
    // options".
    EXPECT_NE(ErrorOf(out).find("decoding the"), std::string::npos) << out.reply.body;
  }
  // Neither refused request may have changed the preferences.
  EXPECT_EQ(PrefsOf(Get(st, "/localapi/v0/prefs")).ControlURL, "");
}

TEST_F(ServiceStateTest, StartReplacesThePrefsAndAnswers204WithoutBody) {
  ServiceState st = Make();
  Outcome out = st.Handle("POST", "/localapi/v0/start", kStart);
  EXPECT_EQ(out.reply.status, 204);
  EXPECT_EQ(out.reply.body, "");
  // The 204 carries no content, so the replaced preferences have to be read back with a separate
  // request.
  ipn::Prefs p = PrefsOf(Get(st, "/localapi/v0/prefs"));
  EXPECT_EQ(p.ControlURL, "http://127.0.0.1:8080");
  EXPECT_EQ(p.Hostname, "pc-1");
  EXPECT_TRUE(p.ForceDaemon);
}

TEST_F(ServiceStateTest, LoginOffersARegistrationAddressAfterTheDelay) {
  EndpointScenario sc;
  sc.registration_delay_ms = 1000;
  ServiceState st = Make(sc);
  StartLogin(st);

  EXPECT_EQ(StatusOf(Get(st, "/localapi/v0/status")).AuthURL, "");
  // One millisecond short of the 1000 ms delay. The next step reaches the due time exactly, which
  // already counts as due.
  clock_.now += milliseconds(999);
  EXPECT_EQ(StatusOf(Get(st, "/localapi/v0/status")).AuthURL, "");
  clock_.now += milliseconds(1);
  ipnstate::Status s = StatusOf(Get(st, "/localapi/v0/status"));
  EXPECT_EQ(s.BackendState, "NeedsLogin");
  // regex_match must cover the whole string, so this also fixes the token length at 24 and rules
  // out anything after it.
  EXPECT_TRUE(std::regex_match(s.AuthURL, std::regex("http://127\\.0\\.0\\.1:8080/register/[A-Za-z0-9_-]{24}")))
      << s.AuthURL;
  // It stays until approval, so that a later run can resume it.
  clock_.now += std::chrono::hours(1);
  EXPECT_EQ(StatusOf(Get(st, "/localapi/v0/status")).AuthURL, s.AuthURL);
}

TEST_F(ServiceStateTest, ANewLoginReplacesTheOfferedAddress) {
  ServiceState st = Make();
  StartLogin(st);
  // The clock does not move in this test, so the default scenario must offer the address without a
  // delay.
  std::string first = StatusOf(Get(st, "/localapi/v0/status")).AuthURL;
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(st.Handle("POST", "/localapi/v0/login-interactive", "").reply.status, 204);
  std::string second = StatusOf(Get(st, "/localapi/v0/status")).AuthURL;
  EXPECT_FALSE(second.empty());
  // Each login draws its own token, so the two addresses differ although the ControlURL is the
  // same.
  EXPECT_NE(first, second);
}

TEST_F(ServiceStateTest, ScenarioRegistrationURLIsOfferedAsIs) {
  EndpointScenario sc;
  // The last part is shorter than a generated token. A scenario address takes precedence over the
  // ControlURL and is passed on without a check of its shape.
  sc.registration_url = "http://127.0.0.1:8080/register/short";
  ServiceState st = Make(sc);
  StartLogin(st);
  EXPECT_EQ(StatusOf(Get(st, "/localapi/v0/status")).AuthURL, "http://127.0.0.1:8080/register/short");
}

TEST_F(ServiceStateTest, LoginWithoutControlURLFails) {
  // No start request has set a ControlURL, so building the address fails and the login answers
  // 500.
  ServiceState st = Make();
  Outcome out = st.Handle("POST", "/localapi/v0/login-interactive", "");
  EXPECT_EQ(out.reply.status, 500);
  EXPECT_EQ(ErrorOf(out), R"(control server URL "" has no scheme)");
}

TEST(RegistrationURLTest, KeepsSchemeAndHostOnly) {
  struct Case {
    std::string_view control, want;
  };
  // The cases cover a URL that ends with its host, one with a port, and a bracketed IPv6 host
  // whose colons must survive while path, query and fragment are cut off.
  for (Case c : {Case{"https://login.example.com", "https://login.example.com/register/T"},
                 Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080/register/T"},
                 Case{"http://[::1]:1/path?q#f", "http://[::1]:1/register/T"}}) {
    SCOPED_TRACE(c.control);
    EXPECT_EQ(*RegistrationURL(c.control, "T"), c.want);
  }
  // A colon alone does not make a scheme; the code looks for "://".
  EXPECT_EQ(RegistrationURL("127.0.0.1:8080", "T").error().Message(),
            R"(control server URL "127.0.0.1:8080" has no scheme)");
  // The slash that starts the path follows "://" directly, so nothing is left for the host.
  EXPECT_EQ(RegistrationURL("http:///x", "T").error().Message(), R"(control server URL "http:///x" has no host)");
}

TEST(RegistrationTokenTest, HasTheTokenShapeAndVaries) {
  std::string a = NewRegistrationToken();
  EXPECT_TRUE(std::regex_match(a, std::regex("[A-Za-z0-9_-]{24}"))) << a;
  EXPECT_NE(a, NewRegistrationToken());
}

TEST_F(ServiceStateTest, ApproveEnrolsThePendingRegistration) {
  ServiceState st = Make();
  EXPECT_EQ(st.Approve().error().Message(), "no registration is pending");
  StartLogin(st);
  // No status request has come between login and approval, so the address is still waiting outside
  // the status. Approve must accept that stage too.
  ASSERT_TRUE(st.Approve().has_value());

  ipnstate::Status s = StatusOf(Get(st, "/localapi/v0/status?peers=false"));
  EXPECT_EQ(s.BackendState, "Running");
  EXPECT_EQ(s.AuthURL, "");
  ASSERT_TRUE(s.TailscaleIPs.has_value());
  ASSERT_EQ(s.TailscaleIPs->size(), 2u);
  // The addresses and the user checked below are the defaults of the scenario's approval, as this
  // test sets none.
  EXPECT_EQ((*s.TailscaleIPs)[0].String(), "100.64.0.1");
  ASSERT_TRUE(s.Self.has_value());
  EXPECT_EQ(s.Self->UserID.value, 1001);
  EXPECT_TRUE(s.Self->Online);
  // Comes from the Hostname in kStart, which Approve copies from the preferences.
  EXPECT_EQ(s.Self->HostName, "pc-1");
  EXPECT_FALSE(s.Self->PublicKey.IsZero());
  ASSERT_TRUE(s.User.has_value());
  EXPECT_EQ(s.User->at(tailcfg::UserID(1001)).DisplayName, "Example Network");

  // Approved once: nothing is pending any more.
  EXPECT_EQ(st.Approve().error().Message(), "no registration is pending");
}

TEST_F(ServiceStateTest, ApproveBeforeTheAddressIsDueCancelsTheOffer) {
  EndpointScenario sc;
  sc.registration_delay_ms = 500;
  ServiceState st = Make(sc);
  StartLogin(st);
  ASSERT_TRUE(st.Approve().has_value());
  // The clock now stands 100 ms past the due time. Had Approve left the pending login in place,
  // this status request would bring its address back.
  clock_.now += milliseconds(600);
  EXPECT_EQ(StatusOf(Get(st, "/localapi/v0/status")).AuthURL, "");
}

TEST_F(ServiceStateTest, ApproveKeepsAnExistingNodeIdentityAndUsesScenarioApproval) {
  // The AuthURL in the status makes the registration pending by itself, so Approve works here
  // without any login request.
  EndpointScenario sc = Engine(R"({
      "status":{"AuthURL":"http://127.0.0.1:8080/register/AAAAAAAAAAAAAAAAAAAAAAAA",
                "Self":{"ID":"nOWN","PublicKey":"nodekey:0101010101010101010101010101010101010101010101010101010101010101"}},
      "approval":{"tailscale_ips":["100.100.1.2"],"user_id":77,"display_name":"Team"}})");
  ServiceState st = Make(sc);
  ASSERT_TRUE(st.Approve().has_value());
  ipnstate::Status s = StatusOf(Get(st, "/localapi/v0/status"));
  // The ID and key were already set and are kept, while the user and the addresses come from the
  // approval.
  EXPECT_EQ(s.Self->ID.value, "nOWN");
  EXPECT_EQ(s.Self->PublicKey.String(), "nodekey:0101010101010101010101010101010101010101010101010101010101010101");
  EXPECT_EQ(s.Self->UserID.value, 77);
  EXPECT_EQ(s.TailscaleIPs->size(), 1u);
  EXPECT_EQ(s.User->at(tailcfg::UserID(77)).DisplayName, "Team");
}

TEST_F(ServiceStateTest, ProfilesAndRegistrationEndpoint) {
  EndpointScenario sc = Engine(R"({
      "current_profile":{"ID":"p1","Name":"home"},
      "profiles":[{"ID":"p1","Name":"home"},{"ID":"p2","Name":"work"}]})");
  ServiceState st = Make(sc);
  auto current = ipn::DecodeLoginProfile(Get(st, "/localapi/v0/profiles/current").reply.body);
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->Name, "home");
  // Asks with the trailing slash, which sets the list apart from the current profile.
  auto all = ipn::DecodeLoginProfiles(Get(st, "/localapi/v0/profiles/").reply.body);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].ID, "p2");

  Outcome reg = Get(st, "/localapi/v0/lumenfield-registration");
  EXPECT_EQ(reg.reply.status, 200);
  // The scenario names no machine key, so this is the parser's default. It is fixed, which allows
  // comparing the whole body.
  EXPECT_EQ(reg.reply.body,
            R"({"machine_key":"mkey:404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"})");
}

TEST_F(ServiceStateTest, EmptyProfileListIsAnEmptyArray) {
  ServiceState st = Make();
  // An empty list has to be encoded as [] and not as null.
  EXPECT_EQ(Get(st, "/localapi/v0/profiles/").reply.body, "[]");
}

TEST_F(ServiceStateTest, UnknownPathsAndMethods) {
  ServiceState engine = Make();
  ServiceState tailscale = Make({}, Service::kTailscale);
  struct Case {
    ServiceState* st;
    std::string_view method, target;
    int status;
    std::string_view error;
  };
  // Paths must match exactly, so a trailing slash after status is a 404. A known path with the
  // wrong method is a 405, but the engine-only path is unknown to the other service and gives a
  // 404 there.
  Case cases[] = {
      {&engine, "GET", "/localapi/v0/nothing", 404, "no handler for /localapi/v0/nothing"},
      {&engine, "GET", "/localapi/v0/status/", 404, "no handler for /localapi/v0/status/"},
      {&engine, "POST", "/localapi/v0/status", 405, "method POST not allowed for /localapi/v0/status"},
      {&engine, "GET", "/localapi/v0/start", 405, "method GET not allowed for /localapi/v0/start"},
      {&tailscale, "GET", "/localapi/v0/lumenfield-registration", 404,
       "no handler for /localapi/v0/lumenfield-registration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    Outcome out = c.st->Handle(c.method, c.target, "");
    EXPECT_EQ(out.reply.status, c.status);
    EXPECT_EQ(ErrorOf(out), c.error);
  }
}

TEST_F(ServiceStateTest, FaultKindsChangeTheDelivery) {
  // The edit leaves a trace in the preferences, which shows afterwards whether the service acted
  // on the request or the fault stood in for it.
  const std::string_view kPatch = R"({"Hostname":"edited","HostnameSet":true})";
  struct Case {
    std::string name;
    Fault fault;
    int status;
    std::string body;
    Delivery delivery;
    bool edit_applied;
  };
  // An empty body means that the body is not compared. The status given for the drop case is not
  // checked either, since nothing is answered.
  Case cases[] = {
      {"reply",
       {.path = "/localapi/v0/prefs", .kind = FaultKind::kReply, .status = 403, .body = R"({"error":"no"})"},
       403,
       R"({"error":"no"})",
       Delivery::kWhole,
       false},
      {"malformed",
       {.path = "/localapi/v0/prefs", .kind = FaultKind::kMalformed},
       200,
       R"({"malformed":)",
       Delivery::kWhole,
       true},
      {"truncated", {.path = "/localapi/v0/prefs", .kind = FaultKind::kTruncated}, 200, "", Delivery::kTruncated, true},
      {"drop", {.path = "/localapi/v0/prefs", .kind = FaultKind::kDrop}, 200, "", Delivery::kDropped, false},
      {"delay",
       {.path = "/localapi/v0/prefs", .kind = FaultKind::kDelay, .delay_ms = 250},
       200,
       "",
       Delivery::kWhole,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceState st = Make();
    ASSERT_TRUE(st.AddFault(c.fault).has_value());
    Outcome out = st.Handle("PATCH", "/localapi/v0/prefs", kPatch);
    EXPECT_EQ(out.delivery, c.delivery);
    // Cases that set no delay_ms expect a delay of zero, so this also shows that the other kinds
    // add none.
    EXPECT_EQ(out.delay, milliseconds(c.fault.delay_ms));
    if (c.delivery != Delivery::kDropped) {
      EXPECT_EQ(out.reply.status, c.status);
    }
    if (!c.body.empty()) {
      EXPECT_EQ(out.reply.body, c.body);
    }
    if (c.fault.kind == FaultKind::kMalformed) {
      EXPECT_FALSE(json::Validate(out.reply.body).has_value());
    }
    // The faults name no method and no count, so they would also hit the GET below and hide the
    // stored preferences.
    st.ClearFaults();
    EXPECT_EQ(PrefsOf(Get(st, "/localapi/v0/prefs")).Hostname, c.edit_applied ? "edited" : "");
  }
}

TEST_F(ServiceStateTest, FaultsMatchPathAndMethodAndCountDown) {
  ServiceState st = Make();
  // Leaving out the kind gives a fixed reply. This fault covers two GET requests; the next one has
  // no count or method and catches what the first lets through.
  ASSERT_TRUE(st.AddFault({.path = "/localapi/v0/status", .method = "GET", .status = 500, .times = 2}).has_value());
  ASSERT_TRUE(st.AddFault({.path = "/localapi/v0/status", .status = 503}).has_value());

  EXPECT_EQ(Get(st, "/localapi/v0/status?peers=false").reply.status, 500);    // the query is not part of the path
  // The first fault is skipped here and must not be counted down, otherwise the next GET would
  // already get 503.
  EXPECT_EQ(st.Handle("POST", "/localapi/v0/status", "").reply.status, 503);  // only the second matches POST
  EXPECT_EQ(Get(st, "/localapi/v0/status").reply.status, 500);
  EXPECT_EQ(Get(st, "/localapi/v0/status").reply.status, 503);  // the first is used up
  EXPECT_EQ(Get(st, "/localapi/v0/status").reply.status, 503);
  EXPECT_EQ(Get(st, "/localapi/v0/prefs").reply.status, 200);
  st.ClearFaults();
  EXPECT_EQ(Get(st, "/localapi/v0/status").reply.status, 200);
}

TEST_F(ServiceStateTest, InvalidFaultsAreRefused) {
  ServiceState st = Make();
  // A path without a leading slash is rejected by ValidateFault before the fault reaches the list.
  auto added = st.AddFault({.path = "status", .status = 500});
  EXPECT_THAT(added, harness::FailedWithMessage(R"(fault path "status" does not begin with /)"));
  EXPECT_EQ(Get(st, "/localapi/v0/status").reply.status, 200);
}

TEST_F(ServiceStateTest, ResetReturnsToTheScenario) {
  EndpointScenario sc;
  // Sits on the preferences path, so the start and login requests below pass it by.
  sc.faults = {{.path = "/localapi/v0/prefs", .status = 418}};
  ServiceState st = Make(sc);
  StartLogin(st);
  ASSERT_TRUE(st.Approve().has_value());
  st.ClearFaults();
  // Reset has to remove this fault as well, or the status request further down would answer 500.
  ASSERT_TRUE(st.AddFault({.path = "/localapi/v0/status", .status = 500}).has_value());

  st.Reset();
  // The scenario's own fault is back although ClearFaults had removed it.
  EXPECT_EQ(Get(st, "/localapi/v0/prefs").reply.status, 418);
  ipnstate::Status s = StatusOf(Get(st, "/localapi/v0/status"));
  EXPECT_EQ(s.BackendState, "NeedsLogin");
  EXPECT_FALSE(s.Self.has_value());
  // Neither the approved login nor its address may survive the reset.
  EXPECT_EQ(st.Approve().error().Message(), "no registration is pending");
}

TEST_F(ServiceStateTest, TailscaleWithIdentityReportsItAndKeepsEditsAndStarts) {
  // Only an identity is given. The status, preferences and current profile checked below are what
  // the parser derives from it.
  auto parsed = ParseScenario(R"({"tailscale":{"identity":{
      "machine_private":"privkey:5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
      "node_private":"privkey:77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
      "stable_node_id":"nTEST7","node_id":7,"user_id":40021,"tailscale_ips":["100.101.102.103"],
      "control_url":"https://control.example.net"}}})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
  ServiceState st = Make(parsed->tailscale, Service::kTailscale);

  ipnstate::Status status = StatusOf(Get(st, "/localapi/v0/status?peers=false"));
  EXPECT_EQ(status.BackendState, "Running");
  ASSERT_TRUE(status.Self.has_value());
  // The scenario holds just the private node key, so the public key reported here must have been
  // computed from it.
  EXPECT_EQ(status.Self->PublicKey.String(),
            "nodekey:8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  Outcome prefs = Get(st, "/localapi/v0/prefs");
  // The private node key stays in the state file.
  EXPECT_TRUE(prefs.reply.body.ends_with(R"("Config":null})")) << prefs.reply.body;
  EXPECT_FALSE(PrefsOf(prefs).ForceDaemon);
  Outcome profile = Get(st, "/localapi/v0/profiles/current");
  EXPECT_NE(profile.reply.body.find(R"("Key":"profile-sim7")"), std::string::npos) << profile.reply.body;

  // The unattended mode, switched as restore-source-mode does, shows in later answers.
  for (bool unattended : {true, false, true}) {
    SCOPED_TRACE(unattended);
    // Carries the value together with its flag. The flag is needed for switching off too, as a
    // false without it would be ignored.
    ipn::MaskedPrefs edit;
    edit.Prefs.ForceDaemon = unattended;
    edit.ForceDaemonSet = true;
    EXPECT_EQ(PrefsOf(st.Handle("PATCH", "/localapi/v0/prefs", *json::Marshal(edit))).ForceDaemon, unattended);
    ipn::Prefs now = PrefsOf(Get(st, "/localapi/v0/prefs"));
    EXPECT_EQ(now.ForceDaemon, unattended);
    EXPECT_EQ(now.ControlURL, "https://control.example.net");
    // The edit does not flag WantRunning, so the state must stay as it was.
    EXPECT_EQ(StatusOf(Get(st, "/localapi/v0/status")).BackendState, "Running");
  }

  (void)st.Handle("PATCH", "/localapi/v0/prefs", R"({"WantRunning":false,"WantRunningSet":true})");
  EXPECT_EQ(StatusOf(Get(st, "/localapi/v0/status")).BackendState, "Stopped");
  // kStart asks for WantRunning, so the start brings the stopped but enrolled service back to
  // "Running" instead of "NeedsLogin".
  ASSERT_EQ(st.Handle("POST", "/localapi/v0/start", kStart).reply.status, 204);
  EXPECT_EQ(PrefsOf(Get(st, "/localapi/v0/prefs")).Hostname, "pc-1");
  EXPECT_EQ(StatusOf(Get(st, "/localapi/v0/status")).BackendState, "Running");

  st.Reset();
  ipn::Prefs reset = PrefsOf(Get(st, "/localapi/v0/prefs"));
  EXPECT_FALSE(reset.ForceDaemon);
  EXPECT_EQ(reset.Hostname, "");
  // Compares the whole status with the one read at the start. That reading left out the peers and
  // this one does not, so they are equal only because this scenario has none.
  EXPECT_EQ(StatusOf(Get(st, "/localapi/v0/status")), status);
}

}  // namespace
}  // namespace enginesim
