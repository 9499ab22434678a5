// tessel-agent, the real program, against the engine simulator over the real pipe.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "harness/engine_sim.h"
#include "harness/engine_sim_expect.h"
#include "harness/pipe_lock.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "harness/scratch_dir.h"
#include "ipn/prefs.h"
#include "json/json.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;
using harness::RequestLines;
using harness::StartSim;

// Well past the agent's own 50-second limit, so that a hanging agent shows up as a failure.
constexpr auto kAgentLimit = seconds(90);

const std::string kExpectedCommand =
    R"({"ok":false,"error":"invalid_command","message":"Expected status, begin, disconnect or reconnect.",)"
    R"("online":false})"
    "\n";
const std::string kUnknownCommand =
    R"({"ok":false,"error":"invalid_command","message":"Unknown command.","online":false})"
    "\n";
const std::string kInvalidRequest =
    R"({"ok":false,"error":"invalid_request","message":"The computer name or control server is invalid.",)"
    R"("online":false})"
    "\n";
const std::string kEngineUnavailable =
    R"({"ok":false,"error":"engine_unavailable","message":"The Lumenfield Tessel service could not complete this )"
    R"(action. Check that it is installed and that you have administrator access.","online":false})"
    "\n";
const std::string kAlreadyEnrolled =
    R"({"ok":false,"error":"already_enrolled","message":"This computer is already enrolled. Disconnect preserves )"
    R"(its network; changing network requires an administrator to remove the existing enrolment.",)"
    R"("online":false})"
    "\n";
const std::string kIdentityUnreachable =
    R"({"ok":false,"error":"identity_unavailable","message":"The network service could not supply this )"
    R"(computer's public identity.","online":false})"
    "\n";
const std::string kIdentityUnusable =
    R"({"ok":false,"error":"identity_unavailable","message":"Update the Lumenfield Tessel network service before )"
    R"(registering this computer.","online":false})"
    "\n";

// The simulator's default machine key and approval.
const std::string kSimMachineKey = "mkey:404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f";
const std::string kSimNodeKey = "nodekey:808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f";

const std::string kControl = "http://127.0.0.1:8080";
const std::string kBeginInput = R"({"device_name":"desk-7","control_url":"http://127.0.0.1:8080"})";
const std::string kToken = "Tok_en-0123456789abcdefg";  // 24 characters
const std::string kOtherToken = "Other_0123456789-ABCDEFG";

const std::string kStatusPath = "GET /localapi/v0/status?peers=false";
const std::string kStartPath = "POST /localapi/v0/start";
const std::string kLoginPath = "POST /localapi/v0/login-interactive";
const std::string kRegistrationPath = "GET /localapi/v0/lumenfield-registration";
const std::string kEditPath = "PATCH /localapi/v0/prefs";

std::string Pending(const std::string& token) {
  return R"({"ok":true,"state":"AwaitingApproval","challenge":")" + token + R"(","machine_key":")" + kSimMachineKey +
         R"(","online":false,"engine_version":"1.0.0-sim"})"
         "\n";
}

// An engine scenario with these members (a JSON object's inside) in its "engine" section.
std::string Engine(const std::string& members) { return R"({"engine":{)" + members + "}}"; }

// One fault, answering every matching request.
std::string Faults(const std::string& fault) { return R"("faults":[)" + fault + "]"; }

base::Result<harness::RunResult> RunAgent(const Env& env, std::vector<std::string> args, std::string input) {
  harness::ProcessOptions p;
  p.program = harness::ProgramPath("tessel-agent");
  p.args = std::move(args);
  p.env = env;
  p.stdin_data = std::move(input);
  return harness::RunProgram(std::move(p), base::Deadline::After(kAgentLimit));
}

// Runs the agent and checks its whole output: stdout bytes, exit status, nothing on stderr.
void ExpectRun(const Env& env, const std::vector<std::string>& args, const std::string& input, const std::string& out,
               int exit_code) {
  auto run = RunAgent(env, args, input);
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->out, out);
  EXPECT_EQ(run->exit_code, exit_code);
  EXPECT_EQ(run->err, "");
}

struct Case {
  std::string name;
  std::string scenario;
  std::vector<std::string> args;
  std::string input;
  std::string out;
  int exit_code;
  std::vector<std::string> requests;  // what the simulator must have received, in order
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = StartSim(c.scenario);
    ASSERT_TRUE(sim);
    ExpectRun(sim->Env(), c.args, c.input, c.out, c.exit_code);
    EXPECT_EQ(RequestLines(*sim), c.requests);
    auto stopped = sim->Stop();
    EXPECT_TRUE(stopped.has_value()) << stopped.error().Message();
  }
}

TEST(AgentTest, RefusedCommandLinesAndRequestsSendNothing) {
  const std::string beginWith = R"({"device_name":"desk-7","control_url":")";
  std::vector<Case> cases = {
      {"no argument", "{}", {}, "", kExpectedCommand, 1, {}},
      {"two arguments", "{}", {"status", "extra"}, "", kExpectedCommand, 1, {}},
      {"capitalised", "{}", {"Status"}, "", kUnknownCommand, 1, {}},
      {"trailing blank", "{}", {"status "}, "", kUnknownCommand, 1, {}},
      {"no such command", "{}", {"stop"}, "", kUnknownCommand, 1, {}},
      {"unknown key", "{}", {"begin"}, beginWith + kControl + R"(","extra":1})", kInvalidRequest, 1, {}},
      {"device name with a leading hyphen",
       "{}",
       {"begin"},
       R"({"device_name":"-desk","control_url":"http://127.0.0.1:8080"})",
       kInvalidRequest,
       1,
       {}},
      {"device name with a dot",
       "{}",
       {"begin"},
       R"({"device_name":"desk.7","control_url":"http://127.0.0.1:8080"})",
       kInvalidRequest,
       1,
       {}},
      {"control server by name", "{}", {"begin"}, beginWith + R"(http://localhost:8080"})", kInvalidRequest, 1, {}},
      {"control server with a path",
       "{}",
       {"begin"},
       beginWith + R"(http://127.0.0.1:8080/"})",
       kInvalidRequest,
       1,
       {}},
      {"https control server not the product's",
       "{}",
       {"begin"},
       beginWith + R"(https://127.0.0.1:8080"})",
       kInvalidRequest,
       1,
       {}},
      {"not JSON", "{}", {"begin"}, "device_name=desk-7", kInvalidRequest, 1, {}},
      {"empty input", "{}", {"begin"}, "", kInvalidRequest, 1, {}},
  };
  RunCases(cases);
}

TEST(AgentTest, EngineFailuresGiveEngineUnavailable) {
  const std::string statusFault = R"({"path":"/localapi/v0/status",)";
  std::vector<Case> cases = {
      {"status 403",
       Engine(Faults(statusFault + R"("kind":"reply","status":403,"body":"{\"error\":\"no\"}"})")),
       {"status"},
       "",
       kEngineUnavailable,
       1,
       {kStatusPath}},
      {"status 500",
       Engine(Faults(statusFault + R"("kind":"reply","status":500,"body":"broken"})")),
       {"status"},
       "",
       kEngineUnavailable,
       1,
       {kStatusPath}},
      {"status not decodable",
       Engine(Faults(statusFault + R"("kind":"malformed"})")),
       {"status"},
       "",
       kEngineUnavailable,
       1,
       {kStatusPath}},
      {"status decodes into the wrong shape",
       Engine(Faults(statusFault + R"("kind":"reply","status":200,"body":"[1,2]"})")),
       {"status"},
       "",
       kEngineUnavailable,
       1,
       {kStatusPath}},
      {"status truncated",
       Engine(Faults(statusFault + R"("kind":"truncated"})")),
       {"status"},
       "",
       kEngineUnavailable,
       1,
       {kStatusPath}},
      {"status dropped",
       Engine(Faults(statusFault + R"("kind":"drop"})")),
       {"status"},
       "",
       kEngineUnavailable,
       1,
       {kStatusPath}},
      {"edit 412",
       Engine(Faults(R"({"path":"/localapi/v0/prefs","status":412,"body":"{\"error\":\"later\"}"})")),
       {"disconnect"},
       "",
       kEngineUnavailable,
       1,
       {kEditPath}},
      // A GET dropped on a kept connection goes once more on a fresh one.
      {"reconnect edit accepted, status dropped",
       Engine(Faults(statusFault + R"("kind":"drop"})")),
       {"reconnect"},
       "",
       kEngineUnavailable,
       1,
       {kEditPath, kStatusPath, kStatusPath}},
      {"first status of begin 500",
       Engine(Faults(statusFault + R"("status":500})")),
       {"begin"},
       kBeginInput,
       kEngineUnavailable,
       1,
       {kStatusPath}},
      {"start 500",
       Engine(Faults(R"({"path":"/localapi/v0/start","status":500,"body":"{\"error\":\"x\"}"})")),
       {"begin"},
       kBeginInput,
       kEngineUnavailable,
       1,
       {kStatusPath, kStartPath}},
      {"start answers 200 instead of 204",
       Engine(Faults(R"({"path":"/localapi/v0/start","status":200})")),
       {"begin"},
       kBeginInput,
       kEngineUnavailable,
       1,
       {kStatusPath, kStartPath}},
      {"interactive login 403",
       Engine(Faults(R"({"path":"/localapi/v0/login-interactive","status":403,"body":"denied"})")),
       {"begin"},
       kBeginInput,
       kEngineUnavailable,
       1,
       {kStatusPath, kStartPath, kLoginPath}},
      {"registration token of 23 characters",
       Engine(R"("registration_url":"http://127.0.0.1:8080/register/)" + kToken.substr(1) + R"(")"),
       {"begin"},
       kBeginInput,
       kEngineUnavailable,
       1,
       {kStatusPath, kStartPath, kLoginPath, kStatusPath}},
      {"registration address on another port",
       Engine(R"("registration_url":"http://127.0.0.1:8081/register/)" + kToken + R"(")"),
       {"begin"},
       kBeginInput,
       kEngineUnavailable,
       1,
       {kStatusPath, kStartPath, kLoginPath, kStatusPath}},
  };
  RunCases(cases);
}

TEST(AgentTest, EnrolmentOutcomes) {
  const std::string pendingStatus = R"("status":{"AuthURL":"http://127.0.0.1:8080/register/)" + kToken + R"("})";
  const std::string registrationFault = R"({"path":"/localapi/v0/lumenfield-registration",)";
  const std::string upperKey = "mkey:" + std::string(64, 'A');
  std::vector<Case> cases = {
      {"enrolled by address",
       Engine(R"("status":{"TailscaleIPs":["100.64.0.9"]})"),
       {"begin"},
       kBeginInput,
       kAlreadyEnrolled,
       1,
       {kStatusPath}},
      {"enrolled by user",
       Engine(R"("status":{"Self":{"UserID":5}})"),
       {"begin"},
       kBeginInput,
       kAlreadyEnrolled,
       1,
       {kStatusPath}},
      {"pending for this control server",
       Engine(pendingStatus),
       {"begin"},
       kBeginInput,
       Pending(kToken),
       0,
       {kStatusPath, kRegistrationPath}},
      {"pending for another control server, key written in another case",
       Engine(R"("status":{"AuthURL":"http://127.0.0.1:9090/register/)" + kToken +
              R"("},"registration_url":"http://127.0.0.1:8080/register/)" + kOtherToken + R"(")"),
       {"begin"},
       R"({"Device_Name":"desk-7","control_url":"http://127.0.0.1:8080"})",
       Pending(kOtherToken),
       0,
       {kStatusPath, kStartPath, kLoginPath, kStatusPath, kRegistrationPath}},
      {"registration endpoint 404",
       Engine(pendingStatus + "," + Faults(registrationFault + R"("status":404})")),
       {"begin"},
       kBeginInput,
       kIdentityUnusable,
       1,
       {kStatusPath, kRegistrationPath}},
      {"upper-case machine key",
       Engine(pendingStatus + "," +
              Faults(registrationFault + R"("status":200,"body":"{\"machine_key\":\")" + upperKey + R"(\"}"})")),
       {"begin"},
       kBeginInput,
       kIdentityUnusable,
       1,
       {kStatusPath, kRegistrationPath}},
      {"registration endpoint not JSON",
       Engine(pendingStatus + "," + Faults(registrationFault + R"("kind":"malformed"})")),
       {"begin"},
       kBeginInput,
       kIdentityUnusable,
       1,
       {kStatusPath, kRegistrationPath}},
      // Dropped on the connection kept from the status, then on a fresh one.
      {"registration endpoint dropped",
       Engine(pendingStatus + "," + Faults(registrationFault + R"("kind":"drop"})")),
       {"begin"},
       kBeginInput,
       kIdentityUnreachable,
       1,
       {kStatusPath, kRegistrationPath, kRegistrationPath}},
  };
  RunCases(cases);
}

// Standard input may be a file as well as a pipe.
TEST(AgentTest, RequestFromAFile) {
  auto sim = StartSim(Engine(R"("status":{"AuthURL":"http://127.0.0.1:8080/register/)" + kToken + R"("})"));
  ASSERT_TRUE(sim);
  auto dir = harness::ScratchDir::Create("tessel-request");
  ASSERT_TRUE(dir.has_value()) << dir.error().Message();
  auto file = dir->WriteFile("request.json", kBeginInput);
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  harness::ProcessOptions p;
  p.program = harness::ProgramPath("tessel-agent");
  p.args = {"begin"};
  p.env = sim->Env();
  p.stdin_file = *file;
  auto run = harness::RunProgram(std::move(p), base::Deadline::After(kAgentLimit));
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->out, Pending(kToken));
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->err, "");
  EXPECT_EQ(RequestLines(*sim), (std::vector<std::string>{kStatusPath, kRegistrationPath}));
  EXPECT_TRUE(sim->Stop().has_value());
}

TEST(AgentTest, NewStartCarriesTheRequestedPreferences) {
  auto sim = StartSim(Engine(R"("status":{"AuthURL":"http://127.0.0.1:9090/register/)" + kToken +
                             R"("},"registration_url":"http://127.0.0.1:8080/register/)" + kOtherToken + R"(")"));
  ASSERT_TRUE(sim);
  ExpectRun(sim->Env(), {"begin"}, kBeginInput, Pending(kOtherToken), 0);
  auto requests = sim->Requests();
  ASSERT_TRUE(requests.has_value()) << requests.error().Message();
  ASSERT_GE(requests->size(), 2u);
  const std::string& body = (*requests)[1].body;
  for (const char* member : {R"("ControlURL":"http://127.0.0.1:8080")", R"("Hostname":"desk-7")",
                             R"("WantRunning":true)", R"("RouteAll":true)", R"("ForceDaemon":true)"}) {
    EXPECT_NE(body.find(member), std::string::npos) << member << " in " << body;
  }
  EXPECT_TRUE(sim->Stop().has_value());
}

TEST(AgentTest, EnrolApproveDisconnectReconnect) {
  auto sim = StartSim("{}");
  ASSERT_TRUE(sim);
  const Env env = sim->Env();

  ExpectRun(env, {"status"}, "",
            R"({"ok":true,"state":"NeedsLogin","online":false,"engine_version":"1.0.0-sim"})"
            "\n",
            0);

  auto begun = RunAgent(env, {"begin"}, kBeginInput);
  ASSERT_TRUE(begun.has_value()) << begun.error().Message();
  std::smatch token;
  ASSERT_TRUE(std::regex_search(begun->out, token, std::regex(R"re("challenge":"([A-Za-z0-9_-]{24})")re")))
      << begun->out;
  EXPECT_EQ(begun->out, Pending(token[1]));
  EXPECT_EQ(begun->exit_code, 0);
  EXPECT_EQ(begun->err, "");

  ASSERT_TRUE(sim->Command(R"({"cmd":"approve"})").has_value());
  const std::string enrolled = R"(,"node_key":")" + kSimNodeKey +
                               R"(","network_id":"1001","network_name":"Example Network",)"
                               R"("addresses":["100.64.0.1","fd7a:115c:a1e0::1"],"online":true,)"
                               R"("engine_version":"1.0.0-sim"})"
                               "\n";
  ExpectRun(env, {"status"}, "", R"({"ok":true,"state":"Running")" + enrolled, 0);
  ExpectRun(env, {"disconnect"}, "", R"({"ok":true,"state":"Stopped")" + enrolled, 0);
  ExpectRun(env, {"status"}, "", R"({"ok":true,"state":"Stopped")" + enrolled, 0);
  ExpectRun(env, {"reconnect"}, "", R"({"ok":true,"state":"Running")" + enrolled, 0);
  ExpectRun(env, {"begin"}, kBeginInput, kAlreadyEnrolled, 1);

  std::vector<std::string> lines = RequestLines(*sim);
  auto requests = sim->Requests();
  ASSERT_TRUE(requests.has_value());
  // status; begin: status, start, login, polls until the address, registration;
  // status; disconnect: edit, status; status; reconnect: edit, status; begin: status.
  ASSERT_GE(lines.size(), 13u);
  EXPECT_EQ(lines[0], kStatusPath);
  EXPECT_EQ(lines[1], kStatusPath);
  EXPECT_EQ(lines[2], kStartPath);
  EXPECT_EQ(lines[3], kLoginPath);
  size_t registration = 4;
  while (registration < lines.size() && lines[registration] == kStatusPath) ++registration;
  ASSERT_GT(registration, 4u) << "no status poll before the registration request";
  std::vector<std::string> rest(lines.begin() + registration, lines.end());
  EXPECT_EQ(rest, (std::vector<std::string>{kRegistrationPath, kStatusPath, kEditPath, kStatusPath, kStatusPath,
                                            kEditPath, kStatusPath, kStatusPath}));

  // The edits switch WantRunning alone.
  std::vector<std::string> edits;
  for (const auto& r : *requests) {
    if (r.method == "PATCH") edits.push_back(r.body);
  }
  ASSERT_EQ(edits.size(), 2u);
  for (bool want : {false, true}) {
    SCOPED_TRACE(want);
    ipn::MaskedPrefs edit;
    edit.Prefs.WantRunning = want;
    edit.WantRunningSet = true;
    auto expected = json::Marshal(edit);
    ASSERT_TRUE(expected.has_value());
    const std::string& body = edits[want ? 1 : 0];
    EXPECT_EQ(body, *expected);
    EXPECT_NE(body.find(want ? R"("WantRunning":true)" : R"("WantRunning":false)"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("WantRunningSet":true)"), std::string::npos) << body;
  }
  EXPECT_TRUE(sim->Stop().has_value());
}

TEST(AgentTest, MalformedKnobStopsBeforeAnything) {
  auto sim = StartSim("{}");
  ASSERT_TRUE(sim);
  Env env = sim->Env();
  env.emplace_back("TS_DEBUG_ROUTECHECK", "yes");
  auto run = RunAgent(env, {"status"}, "");
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->out, "");
  EXPECT_EQ(run->exit_code, 1);
  EXPECT_TRUE(std::regex_match(run->err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"
                                                    R"(invalid boolean environment variable TS_DEBUG_ROUTECHECK )"
                                                    R"(value "yes"\n)")))
      << run->err;
  EXPECT_EQ(RequestLines(*sim), std::vector<std::string>{});
  EXPECT_TRUE(sim->Stop().has_value());
}

// A caller that has gone away, its end of standard output closed, changes
// nothing: the run still ends with its own exit status.
TEST(AgentTest, ClosedStandardOutputKeepsTheExitStatus) {
  auto sim = StartSim("{}");
  ASSERT_TRUE(sim);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  for (const Case& c : {Case{{"status"}, 0}, Case{{}, 1}}) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    harness::ProcessOptions p;
    p.program = harness::ProgramPath("tessel-agent");
    p.args = c.args;
    p.env = sim->Env();
    p.stdin_data = "";
    p.stdout_closed = true;
    auto run = harness::RunProgram(std::move(p), base::Deadline::After(kAgentLimit));
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    EXPECT_EQ(run->exit_code, c.exit_code);
    EXPECT_EQ(run->err, "");
  }
  EXPECT_EQ(RequestLines(*sim), std::vector<std::string>{kStatusPath});
  EXPECT_TRUE(sim->Stop().has_value());
}

// No simulator: on POSIX a socket directory that nobody serves; on Windows the
// fixed pipe names, held free of other simulators by the pipe lock.
struct NoEngine {
  std::unique_ptr<harness::PipeLock> lock;
  std::optional<harness::ScratchDir> dir;
  Env env;
};

NoEngine WithoutEngine() {
  NoEngine n;
  auto lock = harness::LockPipes(base::Deadline::After(std::chrono::minutes(5)));
  EXPECT_TRUE(lock.has_value()) << lock.error().Message();
  if (lock) n.lock = std::move(*lock);
  auto dir = harness::ScratchDir::Create("tessel-nosim");
  EXPECT_TRUE(dir.has_value()) << dir.error().Message();
  if (dir) {
    n.env = {{"TESSEL_TEST_SOCKET_DIR", dir->Join("sockets")}};
    n.dir.emplace(std::move(*dir));
  }
  return n;
}

TEST(AgentTest, NoEngineRunning) {
  NoEngine none = WithoutEngine();
  struct Run {
    std::vector<std::string> args;
    std::string input;
  };
  for (const Run& r : {Run{{"status"}, ""}, Run{{"disconnect"}, ""}, Run{{"begin"}, kBeginInput}}) {
    SCOPED_TRACE(r.args[0]);
    ExpectRun(none.env, r.args, r.input, kEngineUnavailable, 1);
  }
}

TEST(AgentSlowTest, StartupWindowBeforeTheOpenError) {
  NoEngine none = WithoutEngine();
  Clock::time_point start = Clock::now();
  ExpectRun(none.env, {"status"}, "", kEngineUnavailable, 1);
  auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, milliseconds(1500));
  EXPECT_LE(elapsed, seconds(10));
}

TEST(AgentSlowTest, BusyPipeIsWaitedFor) {
  auto sim = StartSim("{}");
  ASSERT_TRUE(sim);
  ASSERT_TRUE(sim->Command(R"({"cmd":"set_busy","busy":true})").has_value());
  harness::ProcessOptions p;
  p.program = harness::ProgramPath("tessel-agent");
  p.args = {"status"};
  p.env = sim->Env();
  p.stdin_data = "";
  auto agent = harness::Process::Start(std::move(p));
  ASSERT_TRUE(agent.has_value()) << agent.error().Message();
  // Busy beyond the start-up window (and its longer form while a "tailscaled"
  // process runs), whose retries would otherwise reach the freed pipe too.
  ASSERT_TRUE(base::Deadline::Never().Sleep(seconds(6)).has_value());
  ASSERT_TRUE(sim->Command(R"({"cmd":"set_busy","busy":false})").has_value());
  auto code = agent->Wait(base::Deadline::After(kAgentLimit));
  ASSERT_TRUE(code.has_value()) << code.error().Message();
  EXPECT_EQ(agent->Stdout(), R"({"ok":true,"state":"NeedsLogin","online":false,"engine_version":"1.0.0-sim"})"
                             "\n");
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(agent->Stderr(), "");
  EXPECT_EQ(RequestLines(*sim), std::vector<std::string>{kStatusPath});
  EXPECT_TRUE(sim->Stop().has_value());
}

TEST(AgentSlowTest, EnrolmentWithoutARegistrationAddressEndsAtTheRunLimit) {
  auto sim = StartSim(Engine(R"("registration_delay_ms":600000)"));
  ASSERT_TRUE(sim);
  Clock::time_point start = Clock::now();
  ExpectRun(sim->Env(), {"begin"}, kBeginInput, kEngineUnavailable, 1);
  auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, seconds(45));
  EXPECT_LE(elapsed, seconds(70));
  std::vector<std::string> lines = RequestLines(*sim);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], kStartPath);
  EXPECT_EQ(lines[2], kLoginPath);
  // Polled every 400 ms: at most 125 polls in 50 s, and many even on a slow machine.
  size_t polls = lines.size() - 3;
  EXPECT_GE(polls, 50u);
  EXPECT_LE(polls, 125u);
  EXPECT_EQ(lines.size(), 3 + static_cast<size_t>(std::count(lines.begin() + 3, lines.end(), kStatusPath)));
  EXPECT_TRUE(sim->Stop().has_value());
}

// An installer that starts a request and then sends nothing more, keeping
// standard input open: the request cannot be read within the run's limit, and
// nothing reaches the engine.
TEST(AgentSlowTest, UnfinishedRequestEndsAtTheRunLimit) {
  auto sim = StartSim("{}");
  ASSERT_TRUE(sim);
  harness::ProcessOptions p;
  p.program = harness::ProgramPath("tessel-agent");
  p.args = {"begin"};
  p.env = sim->Env();
  Clock::time_point start = Clock::now();
  auto agent = harness::Process::Start(std::move(p));
  ASSERT_TRUE(agent.has_value()) << agent.error().Message();
  ASSERT_TRUE(agent->WriteStdin(R"({"device_name":"desk-7",)").has_value());
  auto code = agent->Wait(base::Deadline::After(kAgentLimit));
  auto elapsed = Clock::now() - start;
  ASSERT_TRUE(code.has_value()) << code.error().Message();
  EXPECT_EQ(agent->Stdout(), kInvalidRequest);
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(agent->Stderr(), "");
  EXPECT_GE(elapsed, seconds(45));
  EXPECT_LE(elapsed, seconds(70));
  EXPECT_EQ(RequestLines(*sim), std::vector<std::string>{});
  EXPECT_TRUE(sim->Stop().has_value());
}

// The registration address comes at once, but the request for the machine key
// is answered only after the run's limit (and before the harness's): the
// limit ends the request.
TEST(AgentSlowTest, RunLimitPassesDuringTheRegistrationRequest) {
  auto sim = StartSim(Engine(R"("status":{"AuthURL":"http://127.0.0.1:8080/register/)" + kToken + R"("},)" +
                             Faults(R"({"path":"/localapi/v0/lumenfield-registration","kind":"delay",)"
                                    R"("delay_ms":70000})")));
  ASSERT_TRUE(sim);
  ExpectRun(sim->Env(), {"begin"}, kBeginInput, kIdentityUnreachable, 1);
  EXPECT_TRUE(sim->Stop().has_value());
}

}  // namespace
