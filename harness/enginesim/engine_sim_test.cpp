#include "harness/enginesim/engine_sim.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/encoding.h"
#include "base/log.h"
#include "client/local/local.h"
#include "harness/result_matchers.h"
#include "ipn/store/store.h"
#include "json/json.h"
#include "safesocket/path.h"
#include "safesocket/safesocket.h"

namespace harness {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

base::Deadline Soon() { return base::Deadline::After(seconds(20)); }

std::unique_ptr<EngineSim> StartSim(EngineSim::Options options) {
  auto sim = EngineSim::Start(std::move(options));
  EXPECT_TRUE(sim.has_value()) << sim.error().Message();
  if (!sim) return nullptr;
  (*sim)->UseInThisProcess();
  return std::move(*sim);
}

std::vector<std::string> Paths(const std::vector<enginesim::RecordedRequest>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.method + " " + r.path);
  return out;
}

TEST(EngineSimTest, AnswersAStatusRequestAndRecordsIt) {
  auto sim = StartSim({R"({"engine":{"status":{"BackendState":"Stopped","Version":"9.9.9"}}})"});
  ASSERT_TRUE(sim);
  local::Client client;
  client.UseSocketOnly = true;
  auto status = client.StatusWithoutPeers(Soon());
  ASSERT_TRUE(status.has_value()) << status.error().Message();
  EXPECT_EQ(status->BackendState, "Stopped");
  EXPECT_EQ(status->Version, "9.9.9");

  auto requests = sim->Requests();
  ASSERT_TRUE(requests.has_value()) << requests.error().Message();
  ASSERT_EQ(requests->size(), 1u);
  const enginesim::RecordedRequest& r = (*requests)[0];
  EXPECT_EQ(r.service, enginesim::Service::kEngine);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/localapi/v0/status?peers=false");
  EXPECT_EQ(r.Header("Tailscale-Cap"), "142");
  EXPECT_EQ(r.Header("Host"), "local-tailscaled.sock");
  EXPECT_EQ(r.body, "");

  auto stopped = sim->Stop();
  EXPECT_TRUE(stopped.has_value()) << stopped.error().Message();
}

TEST(EngineSimTest, EnrolmentFromStartToApproval) {
  auto sim = StartSim({R"({"engine":{"registration_delay_ms":300}})"});
  ASSERT_TRUE(sim);
  local::Client client;
  ipn::Options options;
  options.UpdatePrefs.emplace();
  options.UpdatePrefs->ControlURL = "http://127.0.0.1:8080";
  options.UpdatePrefs->Hostname = "desk-7";
  options.UpdatePrefs->WantRunning = true;
  ASSERT_TRUE(client.Start(Soon(), options).has_value());
  ASSERT_TRUE(client.StartLoginInteractive(Soon()).has_value());

  std::string auth_url;
  base::Deadline poll_limit = Soon();
  while (auth_url.empty() && !poll_limit.Expired()) {
    auto s = client.StatusWithoutPeers(Soon());
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    auth_url = s->AuthURL;
    if (auth_url.empty()) {
      ASSERT_TRUE(poll_limit.Sleep(milliseconds(100)).has_value());
    }
  }
  EXPECT_TRUE(std::regex_match(auth_url, std::regex("http://127\\.0\\.0\\.1:8080/register/[A-Za-z0-9_-]{24}")))
      << auth_url;

  ASSERT_TRUE(sim->Command(R"({"cmd":"approve"})").has_value());
  auto s = client.StatusWithoutPeers(Soon());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->BackendState, "Running");
  EXPECT_EQ(s->AuthURL, "");
  ASSERT_TRUE(s->Self.has_value());
  EXPECT_EQ(s->Self->HostName, "desk-7");
  EXPECT_NE(s->Self->UserID.value, 0);

  local::Request reg{"GET", "/localapi/v0/lumenfield-registration", {}, std::nullopt};
  auto reply = client.DoLocalRequest(reg, Soon());
  ASSERT_TRUE(reply.has_value()) << reply.error().Message();
  EXPECT_EQ(reply->StatusCode, 200);
  EXPECT_EQ(*reply->ReadAll(),
            R"({"machine_key":"mkey:404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"})");

  auto requests = sim->Requests();
  ASSERT_TRUE(requests.has_value());
  std::vector<std::string> paths = Paths(*requests);
  ASSERT_GE(paths.size(), 4u);
  EXPECT_EQ(paths[0], "POST /localapi/v0/start");
  EXPECT_EQ(paths[1], "POST /localapi/v0/login-interactive");
  EXPECT_EQ(paths.back(), "GET /localapi/v0/lumenfield-registration");
  EXPECT_NE((*requests)[0].body.find(R"("Hostname":"desk-7")"), std::string::npos) << (*requests)[0].body;
  EXPECT_TRUE(sim->Stop().has_value());
}

TEST(EngineSimTest, CommandErrorsComeBackAsErrors) {
  auto sim = StartSim({});
  ASSERT_TRUE(sim);
  struct Case {
    std::string_view command, error;
  };
  for (Case c : {Case{R"({"cmd":"approve"})", "no registration is pending"},
                 Case{R"({"cmd":"set_fault","fault":{"path":"/x","kind":"reply"}})",
                      "fault of kind reply needs a status from 100 to 599, not 0"},
                 Case{"{\"cmd\":\n\"reset\"}", "a command must be one line"}}) {
    SCOPED_TRACE(c.command);
    auto r = sim->Command(c.command);
    EXPECT_THAT(r, harness::FailedWithMessage(c.error));
  }
  EXPECT_TRUE(sim->Command(R"({"cmd":"reset"})").has_value());
  EXPECT_TRUE(sim->Stop().has_value());
}

TEST(EngineSimTest, FaultsReachTheClient) {
  auto sim = StartSim({});
  ASSERT_TRUE(sim);
  struct Case {
    std::string fault;
    std::string error_start;
  };
  Case cases[] = {
      {R"({"kind":"reply","status":403,"body":"{\"error\":\"nope\"}"})", "Access denied: nope"},
      {R"({"kind":"reply","status":500,"body":"broken"})", "500 Internal Server Error: broken"},
      {R"({"kind":"malformed"})", "failed to unmarshal JSON into *ipnstate.Status: "},
      {R"({"kind":"truncated"})", "Get \"http://local-tailscaled.sock/localapi/v0/status?peers=false\": "},
      {R"({"kind":"drop"})", "Get \"http://local-tailscaled.sock/localapi/v0/status?peers=false\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string fault = c.fault;
    fault.insert(1, R"("path":"/localapi/v0/status","times":1,)");
    ASSERT_TRUE(sim->Command(R"({"cmd":"set_fault","fault":)" + fault + "}").has_value());
    local::Client client;
    auto failed = client.StatusWithoutPeers(Soon());
    EXPECT_THAT(failed, harness::FailedWithMessage(::testing::StartsWith(c.error_start)));
    // Used up after one request.
    EXPECT_TRUE(client.StatusWithoutPeers(Soon()).has_value());
  }
  EXPECT_TRUE(sim->Stop().has_value());
}

TEST(EngineSimTest, DelayOutlastsAShortDeadline) {
  auto sim = StartSim({R"({"engine":{"faults":[{"path":"/localapi/v0/prefs","kind":"delay","delay_ms":3000}]}})"});
  ASSERT_TRUE(sim);
  local::Client client;
  auto late = client.GetPrefs(base::Deadline::After(milliseconds(200)));
  EXPECT_THAT(late, harness::FailedWith(base::kDeadlineExceeded));
  // Stopping cuts the held-back reply short.
  EXPECT_TRUE(sim->Stop().has_value());
}

TEST(EngineSimTest, BusyPipeUntilFreed) {
  auto sim = StartSim({});
  ASSERT_TRUE(sim);
  ASSERT_TRUE(sim->Command(R"({"cmd":"set_busy","busy":true})").has_value());
  std::string path = safesocket::PlatformPath(local::kEnginePipe);
  auto refused = safesocket::OpenPipe(path, Soon());
  EXPECT_THAT(refused, harness::FailedWith(safesocket::kPipeBusy));

  ASSERT_TRUE(sim->Command(R"({"cmd":"set_busy","busy":false})").has_value());
  local::Client client;
  auto status = client.StatusWithoutPeers(Soon());
  EXPECT_TRUE(status.has_value()) << status.error().Message();
  EXPECT_TRUE(sim->Stop().has_value());
}

TEST(EngineSimTest, ARepliedConnectionThatClosesDeliversTheWholeReply) {
  auto sim = StartSim({});
  ASSERT_TRUE(sim);
  auto conn = safesocket::OpenPipe(safesocket::PlatformPath(local::kEnginePipe), Soon());
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  std::string_view request = "GET /localapi/v0/profiles/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE((*conn)->Write(base::AsBytes(request), Soon()).has_value());
  std::string reply;
  uint8_t buf[512];
  for (;;) {
    auto n = (*conn)->Read(buf, Soon());
    ASSERT_TRUE(n.has_value()) << n.error().Message();
    if (*n == 0) break;
    reply.append(reinterpret_cast<char*>(buf), *n);
  }
  EXPECT_EQ(reply,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\n[]");
  EXPECT_TRUE(sim->Stop().has_value());
}

TEST(EngineSimTest, BothServicesKeepTheirOwnState) {
  auto sim = StartSim({R"({"engine":{"status":{"BackendState":"Running"}},
                           "tailscale":{"status":{"BackendState":"Stopped"}}})",
                       "both"});
  ASSERT_TRUE(sim);
  ASSERT_TRUE(sim->Command(R"({"cmd":"set_fault","service":"tailscale",)"
                           R"("fault":{"path":"/localapi/v0/prefs","status":412,"body":"{\"error\":\"later\"}"}})")
                  .has_value());
  local::Client engine;
  local::Client tailscale;
  tailscale.Socket = std::string(local::kTailscalePipe);
  EXPECT_EQ(engine.StatusWithoutPeers(Soon())->BackendState, "Running");
  EXPECT_EQ(tailscale.StatusWithoutPeers(Soon())->BackendState, "Stopped");
  EXPECT_TRUE(engine.GetPrefs(Soon()).has_value());
  auto refused = tailscale.GetPrefs(Soon());
  EXPECT_THAT(refused, harness::FailedWithMessage("Preconditions failed: later"));

  auto requests = sim->Requests();
  ASSERT_TRUE(requests.has_value());
  ASSERT_EQ(requests->size(), 4u);
  EXPECT_EQ((*requests)[0].service, enginesim::Service::kEngine);
  EXPECT_EQ((*requests)[1].service, enginesim::Service::kTailscale);
  EXPECT_TRUE(sim->Stop().has_value());
}

// One computer, as both services and the Tailscale state file know it.
constexpr std::string_view kIdentity = R"({
    "machine_private": "privkey:5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
    "node_private": "privkey:77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
    "stable_node_id": "nTEST7", "node_id": 7, "user_id": 40021, "login_name": "office@example.com",
    "host_name": "office-pc", "dns_name": "office-pc.example.net.",
    "tailscale_ips": ["100.101.102.103", "fd7a:115c:a1e0::6566:6768"],
    "control_url": "https://control.example.net"})";

std::string MigrationScenario() {
  return R"({"tailscale": {"identity": )" + std::string(kIdentity) +
         R"(, "state_file": "Tailscale/server-state.conf", "prefs": {"CorpDNS": true}},
             "engine": {"identity": )" +
         std::string(kIdentity) + R"(, "prefs": {"CorpDNS": true}}})";
}

// `name` inside `sub` inside `dir`, with the platform's separator.
std::string Inside(const ScratchDir& dir, std::string_view sub, std::string_view name) {
  std::string first = dir.Join(sub);
  return first + first.substr(dir.path().size(), 1) + std::string(name);
}

std::string Text(const store::Value& v) { return v ? std::string(v->begin(), v->end()) : "<absent>"; }

TEST(EngineSimTest, BothServicesReportOneIdentityThatTheStateFileHolds) {
  auto program_data = ScratchDir::Create("tessel-pd");
  ASSERT_TRUE(program_data.has_value());
  auto sim = StartSim({MigrationScenario(), "both", program_data->path()});
  ASSERT_TRUE(sim);
  local::Client engine;
  local::Client tailscale;
  tailscale.Socket = std::string(local::kTailscalePipe);

  auto ts_status = tailscale.StatusWithoutPeers(Soon());
  ASSERT_TRUE(ts_status.has_value()) << ts_status.error().Message();
  auto en_status = engine.StatusWithoutPeers(Soon());
  ASSERT_TRUE(en_status.has_value()) << en_status.error().Message();
  EXPECT_EQ(ts_status->BackendState, "Running");
  ASSERT_TRUE(ts_status->Self.has_value());
  EXPECT_TRUE(ts_status->Self->Online);
  EXPECT_EQ(ts_status->Self->PublicKey.String(),
            "nodekey:8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(*json::Marshal(*en_status), *json::Marshal(*ts_status));

  auto ts_prefs = tailscale.GetPrefs(Soon());
  ASSERT_TRUE(ts_prefs.has_value()) << ts_prefs.error().Message();
  auto en_prefs = engine.GetPrefs(Soon());
  ASSERT_TRUE(en_prefs.has_value()) << en_prefs.error().Message();
  EXPECT_TRUE(ts_prefs->CorpDNS);
  EXPECT_EQ(*json::Marshal(*en_prefs), *json::Marshal(*ts_prefs));
  auto profile = tailscale.ProfileStatus(Soon());
  ASSERT_TRUE(profile.has_value()) << profile.error().Message();
  std::string profile_key = profile->Current.Key;
  EXPECT_EQ(profile_key, "profile-sim7");

  // The state file holds what the Tailscale service reports.
  auto file = store::NewFileStore(base::DiscardLog(), Inside(*program_data, "Tailscale", "server-state.conf"));
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  auto machine = (*file)->ReadState("_machinekey");
  ASSERT_TRUE(machine.has_value()) << machine.error().Message();
  EXPECT_EQ(Text(*machine), "privkey:5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto saved_text = (*file)->ReadState(profile_key);
  ASSERT_TRUE(saved_text.has_value()) << saved_text.error().Message();
  ipn::Prefs saved;
  ASSERT_TRUE(json::Unmarshal(Text(*saved_text), saved).has_value()) << Text(*saved_text);
  ASSERT_TRUE(saved.Persist.has_value());
  EXPECT_EQ(saved.Persist->PrivateNodeKey.Public(), ts_status->Self->PublicKey);
  EXPECT_EQ(saved.Persist->NodeID, ts_status->Self->ID);
  EXPECT_EQ(saved.Persist->UserProfile.ID, ts_status->Self->UserID);
  saved.Persist.reset();
  EXPECT_EQ(*json::Marshal(saved), *json::Marshal(*ts_prefs));

  // The unattended mode switched on the Tailscale service shows there only.
  ipn::MaskedPrefs edit;
  edit.Prefs.ForceDaemon = true;
  edit.ForceDaemonSet = true;
  ASSERT_TRUE(tailscale.EditPrefs(Soon(), edit).has_value());
  EXPECT_TRUE(tailscale.GetPrefs(Soon())->ForceDaemon);
  EXPECT_FALSE(engine.GetPrefs(Soon())->ForceDaemon);
  EXPECT_TRUE(sim->Stop().has_value());
}

TEST(EngineSimTest, AStateFileThatCannotBeWrittenFailsTheStart) {
  auto program_data = ScratchDir::Create("tessel-pd");
  ASSERT_TRUE(program_data.has_value());
  // A file where the state directory belongs.
  ASSERT_TRUE(program_data->WriteFile("Tailscale", "").has_value());
  auto sim = EngineSim::Start({MigrationScenario(), "tailscale", program_data->path()});
  EXPECT_THAT(sim, harness::FailedWithMessage(::testing::HasSubstr("tessel-engine-sim: tailscale state file ")));
}

TEST(EngineSimTest, BadScenarioFailsTheStart) {
  auto sim = EngineSim::Start(R"({"engine":{"faults":[{"path":"nope","status":500}]}})");
  ASSERT_THAT(sim, harness::FailedWithMessage(::testing::HasSubstr("the simulator did not start")));
  EXPECT_NE(sim.error().Message().find(R"(scenario: fault path "nope" does not begin with /)"), std::string::npos)
      << sim.error().Message();
}

TEST(EngineSimTest, EndOfInputStopsItAndFreesThePipe) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto sim = StartSim({});
    ASSERT_TRUE(sim);
    local::Client client;
    EXPECT_TRUE(client.StatusWithoutPeers(Soon()).has_value());
    // Destroyed without Stop: its input ends, it quits, the next one can listen.
  }
}

}  // namespace
}  // namespace harness
