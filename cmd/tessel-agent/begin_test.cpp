/*
 * Runs begin and pending against a scripted engine and compares both the encoded result and the
 * exact list of request lines. Each test queues replies in the order the code will ask for them:
 * first status, start, login, polls, then the registration endpoint. The request list shows how
 * far a run got, which tells apart failures that look alike from their result. Tests that loop
 * over cases build a new engine and client for each, so that requests and unused replies do not
 * carry over.
 */
#include "cmd/tessel-agent/begin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cmd/tessel-agent/agent_fakes_test.h"
#include "cmd/tessel-agent/checks.h"
#include "harness/result_matchers.h"
#include "json/json.h"

namespace agent {
namespace {

constexpr std::string_view kControl = "http://127.0.0.1:8080";
// 24 letters, the length that passes; the failure tests drop one to get 23.
constexpr std::string_view kToken = "abcdefghijklmnopqrstuvwx";
// The prefix and 64 lower-case hex digits; upper case or 63 digits are refused further down.
const std::string kMachineKey = "mkey:" + std::string(64, 'c');
const std::string kStatusLine = "GET /localapi/v0/status?peers=false HTTP/1.1";
const std::string kStartLine = "POST /localapi/v0/start HTTP/1.1";
const std::string kLoginLine = "POST /localapi/v0/login-interactive HTTP/1.1";
const std::string kRegistrationLine = "GET /localapi/v0/lumenfield-registration HTTP/1.1";

// Pastes the address in without escaping, so it must hold no quote or backslash.
std::string statusWithAuthURL(std::string_view auth_url) {
  return R"({"BackendState":"NeedsLogin","AuthURL":")" + std::string(auth_url) + R"("})";
}

std::string registrationURL(std::string_view origin = kControl, std::string_view token = kToken) {
  return std::string(origin) + "/register/" + std::string(token);
}

std::string machineKeyBody(std::string_view key) { return R"({"machine_key":")" + std::string(key) + R"("})"; }

class BeginTest : public ::testing::Test {
 protected:
  void SetUp() override { engine.Attach(client); }

  base::Result<result> runBegin(std::string_view control_url = kControl) {
    return begin(deadline, client, "pc-1", std::string(control_url));
  }

  // The result of a pending registration with nothing but the challenge and key.
  static std::string pendingJSON() {
    return R"({"ok":true,"state":"AwaitingApproval","challenge":")" + std::string(kToken) + R"(","machine_key":")" +
           kMachineKey + R"(","online":false})" + "\n";
  }

  // Long enough for the polling tests; a test of the deadline itself replaces it before calling
  // runBegin.
  base::Deadline deadline = base::Deadline::After(std::chrono::seconds(20));
  local::Client client;
  ScriptedEngine engine;
};

TEST_F(BeginTest, AlreadyEnrolled) {
  // The first two show one sign of enrolment each. The third adds a valid pending registration,
  // which must not win over the address.
  const std::string statuses[] = {
      R"({"TailscaleIPs":["100.64.0.1"]})",
      R"({"Self":{"UserID":7}})",
      R"({"TailscaleIPs":["100.64.0.1"],"AuthURL":")" + registrationURL() + R"("})",
  };
  for (const std::string& st : statuses) {
    SCOPED_TRACE(st);
    ScriptedEngine enrolled;
    local::Client c;
    enrolled.Attach(c);
    enrolled.Status(st);
    auto r = begin(deadline, c, "pc-1", std::string(kControl));
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(*r, failureResult(failure::kAlreadyEnrolled));
    // A single status request proves that an enrolled engine is neither started nor asked for its
    // key.
    EXPECT_EQ(enrolled.lines(), std::vector<std::string>{kStatusLine});
  }
  EXPECT_EQ(encodeResult(failureResult(failure::kAlreadyEnrolled)),
            R"({"ok":false,"error":"already_enrolled","message":"This computer is already enrolled. Disconnect )"
            R"(preserves its network; changing network requires an administrator to remove the existing )"
            R"(enrolment.","online":false})"
            "\n");
}

TEST_F(BeginTest, PendingRegistrationIsReportedAgainWithoutStart) {
  // A Self with user ID 0 is not enrolled, yet it supplies the node key and the network ID "0" in
  // the result.
  engine.Status(R"({"BackendState":"NeedsLogin","AuthURL":")" + registrationURL() +
                R"(","Self":{"UserID":0,"PublicKey":"nodekey:)" + std::string(64, 'b') + R"("}})");
  engine.Reply(200, machineKeyBody(kMachineKey));
  auto r = runBegin();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(encodeResult(*r), R"({"ok":true,"state":"AwaitingApproval","challenge":")" + std::string(kToken) +
                                  R"(","node_key":"nodekey:)" + std::string(64, 'b') + R"(","machine_key":")" +
                                  kMachineKey + R"(","network_id":"0","online":false})" + "\n");
  EXPECT_EQ(engine.lines(), (std::vector<std::string>{kStatusLine, kRegistrationLine}));
}

TEST_F(BeginTest, StartsWithTheEnrolmentPreferences) {
  // A pending registration for another control server starts anew.
  engine.Status(statusWithAuthURL(registrationURL("http://127.0.0.1:9090")));
  engine.Reply(204);
  // Start and login both succeed with 204; the stray body on this one must not disturb the login.
  engine.Reply(204, "ignored");
  engine.Status(statusWithAuthURL(registrationURL()));
  engine.Reply(200, machineKeyBody(kMachineKey));
  auto r = runBegin();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(encodeResult(*r), pendingJSON());
  ASSERT_EQ(engine.lines(),
            (std::vector<std::string>{kStatusLine, kStartLine, kLoginLine, kStatusLine, kRegistrationLine}));

  // Spelled out rather than taken from enrolmentPrefs, so that a changed preference fails here.
  ipn::Prefs want;
  want.ControlURL = kControl;
  want.RouteAll = true;
  want.CorpDNS = true;
  want.WantRunning = true;
  want.Hostname = "pc-1";
  want.ForceDaemon = true;
  want.NoStatefulFiltering = opt::Bool("true");
  want.NetfilterMode = preftype::NetfilterMode::kOn;
  want.AutoUpdate.Check = true;
  want.AutoUpdate.Apply = opt::Bool("unset");
  ipn::Options options;
  options.UpdatePrefs = want;
  // Request 0 is the first status, 1 the start and 2 the login.
  const std::string& body = engine.requests()[1].body;
  EXPECT_EQ(body, json::Marshal(options).value());
  // The comparison above uses the same encoder on both sides; these two checks pin the text
  // itself.
  EXPECT_TRUE(body.starts_with(R"({"FrontendLogID":"","UpdatePrefs":{"ControlURL":"http://127.0.0.1:8080",)"));
  EXPECT_TRUE(body.ends_with(R"(},"AuthKey":""})"));
  EXPECT_EQ(engine.requests()[2].body, "");
}

TEST_F(BeginTest, FailedAndEmptyPollsAreSkipped) {
  engine.Status("{}");
  engine.Reply(204);
  engine.Reply(204);
  // Four polls follow: an error status, a broken connection, a status without an address and at
  // last the address. At one per 400-millisecond tick they take about 1.6 seconds.
  engine.Reply(500, "busy");
  engine.Break();
  engine.Status(R"({"BackendState":"Starting"})");
  engine.Status(statusWithAuthURL(registrationURL()));
  engine.Reply(200, machineKeyBody(kMachineKey));
  auto r = runBegin();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(encodeResult(*r), pendingJSON());
  // An empty script shows that no poll was left out and nothing was sent twice.
  EXPECT_EQ(engine.unplayed(), 0u);
}

TEST_F(BeginTest, Failures) {
  struct Case {
    std::string name;
    // A plain function pointer, so the scripts below cannot capture anything and get their engine
    // as the argument.
    void (*script)(ScriptedEngine&);
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"first status fails", [](ScriptedEngine& e) { e.Reply(403, "denied"); }, {kStatusLine}},
      {"start answered 200",
       [](ScriptedEngine& e) {
         e.Status("{}");
         // Start counts only 204 as success, so even a 200 ends the run before the login.
         e.Reply(200);
       },
       {kStatusLine, kStartLine}},
      {"login fails",
       [](ScriptedEngine& e) {
         e.Status("{}");
         e.Reply(204);
         e.Break();
       },
       {kStatusLine, kStartLine, kLoginLine}},
      {"registration address with a 23-character token",
       [](ScriptedEngine& e) {
         e.Status("{}");
         e.Reply(204);
         e.Reply(204);
         e.Status(statusWithAuthURL(registrationURL(kControl, kToken.substr(1))));
       },
       {kStatusLine, kStartLine, kLoginLine, kStatusLine}},
      {"registration address for another origin",
       [](ScriptedEngine& e) {
         e.Status("{}");
         e.Reply(204);
         e.Reply(204);
         // Host and scheme are equal; port 8081 instead of 8080 makes it a different origin.
         e.Status(statusWithAuthURL(registrationURL("http://127.0.0.1:8081")));
       },
       {kStatusLine, kStartLine, kLoginLine, kStatusLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEngine e;
    local::Client cl;
    e.Attach(cl);
    c.script(e);
    auto r = begin(deadline, cl, "pc-1", std::string(kControl));
    // These come back as errors, not as failure results; turning them into a result is left to the
    // caller.
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(e.lines(), c.lines);
  }
}

TEST_F(BeginTest, ShortTokenIsAnInvalidChallenge) {
  engine.Status("{}");
  engine.Reply(204);
  engine.Reply(204);
  engine.Status(statusWithAuthURL(registrationURL(kControl, kToken.substr(1))));
  auto r = runBegin();
  EXPECT_THAT(r, harness::FailedWith(kInvalidRegistrationChallenge));
}

TEST_F(BeginTest, GivesUpAtTheDeadline) {
  engine.Status("{}");
  engine.Reply(204);
  engine.Reply(204);
  // More replies than 900 milliseconds can use, so the deadline ends the run and not an empty
  // script.
  for (int i = 0; i < 20; ++i) engine.Status(R"({"BackendState":"Starting"})");
  // Ticks at 400 and 800 milliseconds fit in; the next, at 1200, would be too late.
  deadline = base::Deadline::After(std::chrono::milliseconds(900));
  auto r = runBegin();
  EXPECT_THAT(r, harness::FailedWith(base::kDeadlineExceeded));
  EXPECT_TRUE(deadline.Expired());
  // Polls came at 400-millisecond ticks only.
  size_t polls = engine.requests().size() - 3;
  EXPECT_GE(polls, 1u);
  EXPECT_LE(polls, 2u);
}

// Calls pending directly, without the steps before it. The status starts out empty, so a usable
// key gives exactly pendingJSON.
class PendingTest : public BeginTest {
 protected:
  result runPending() { return pending(deadline, client, st, std::string(kToken)); }

  ipnstate::Status st;
};

TEST_F(PendingTest, UsableReplies) {
  // Member names match in any case and other members are skipped. The 6000 spaces run past the
  // 4096-byte limit, but the value has ended before them; in the last body the closing brace is
  // byte 4096 itself.
  const std::string bodies[] = {
      machineKeyBody(kMachineKey),
      R"({"Machine_Key":")" + kMachineKey + R"("})",
      R"({"other":[1,{"x":null}],"machine_key":")" + kMachineKey + R"(","more":true})",
      machineKeyBody(kMachineKey) + " trailing garbage",
      machineKeyBody(kMachineKey) + std::string(6000, ' '),
      std::string(4096 - machineKeyBody(kMachineKey).size(), ' ') + machineKeyBody(kMachineKey),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 80));
    ScriptedEngine e;
    local::Client cl;
    e.Attach(cl);
    e.Reply(200, body);
    result r = pending(deadline, cl, st, std::string(kToken));
    EXPECT_EQ(encodeResult(r), pendingJSON());
    EXPECT_EQ(e.lines(), std::vector<std::string>{kRegistrationLine});
  }
}

TEST_F(PendingTest, UnusableReplies) {
  // A good key does not help with a status other than 200, not even 201. The line break makes the
  // JSON string itself invalid, and the last body ends at byte 4097, one past the limit.
  const std::pair<int, std::string> replies[] = {
      {404, machineKeyBody(kMachineKey)},
      {201, machineKeyBody(kMachineKey)},
      {200, machineKeyBody("mkey:" + std::string(64, 'C'))},
      {200, machineKeyBody("mkey:" + std::string(63, 'c'))},
      {200, machineKeyBody(kMachineKey + "\n")},
      {200, R"({"machine_key":5})"},
      {200, "{}"},
      {200, "null"},
      {200, "[]"},
      {200, "not json"},
      {200, ""},
      {200, std::string(4097 - machineKeyBody(kMachineKey).size(), ' ') + machineKeyBody(kMachineKey)},
  };
  for (const auto& [code, body] : replies) {
    SCOPED_TRACE(std::to_string(code) + " " + body.substr(0, 80));
    ScriptedEngine e;
    local::Client cl;
    e.Attach(cl);
    e.Reply(code, body);
    EXPECT_EQ(pending(deadline, cl, st, std::string(kToken)), failureResult(failure::kIdentityUnusable));
  }
}

TEST_F(PendingTest, BodyCutShortIsUnusable) {
  // The header promises 200 bytes but only 15 follow, so the reply arrives and its body fails.
  // That is why the result is unusable rather than unreachable.
  engine.ReplyRaw("HTTP/1.1 200 OK\r\nContent-Length: 200\r\nConnection: close\r\n\r\n{\"machine_key\":");
  EXPECT_EQ(runPending(), failureResult(failure::kIdentityUnusable));
}

TEST_F(PendingTest, UnreachableEndpoint) {
  // No reply comes at all, so DoLocalRequest itself fails.
  engine.Break();
  EXPECT_EQ(runPending(), failureResult(failure::kIdentityUnreachable));
}

TEST_F(PendingTest, IdentityResultTexts) {
  // Both failures share one error code, so the message is the only thing that tells them apart.
  EXPECT_EQ(encodeResult(failureResult(failure::kIdentityUnreachable)),
            R"({"ok":false,"error":"identity_unavailable","message":"The network service could not supply this )"
            R"(computer's public identity.","online":false})"
            "\n");
  EXPECT_EQ(encodeResult(failureResult(failure::kIdentityUnusable)),
            R"({"ok":false,"error":"identity_unavailable","message":"Update the Lumenfield Tessel network service )"
            R"(before registering this computer.","online":false})"
            "\n");
}

TEST_F(PendingTest, CarriesTheStatusFields) {
  // Must not appear in the result: pending puts "AwaitingApproval" in its place, while the version
  // is kept.
  st.BackendState = "NeedsMachineAuth";
  st.Version = "1.2.3";
  st.TailscaleIPs = std::vector<netip::Addr>{};
  st.Self.emplace();
  st.Self->UserID = tailcfg::UserID(0);
  std::array<uint8_t, 32> raw;
  // 32 bytes of 0xdd print as the 64 letters "d" expected in the node key.
  raw.fill(0xdd);
  st.Self->PublicKey = key::NodePublic::FromRaw(raw);
  engine.Reply(200, machineKeyBody(kMachineKey));
  EXPECT_EQ(encodeResult(runPending()), R"({"ok":true,"state":"AwaitingApproval","challenge":")" + std::string(kToken) +
                                            R"(","node_key":"nodekey:)" + std::string(64, 'd') +
                                            R"(","machine_key":")" + kMachineKey +
                                            R"(","network_id":"0","online":false,"engine_version":"1.2.3"})" + "\n");
}

}  // namespace
}  // namespace agent
