#include "harness/enginesim/engine_sim.h"

#include <chrono>

#include "base/format.h"
#include "harness/env.h"
#include "harness/program_path.h"

namespace harness {

namespace {

constexpr std::string_view kSocketDirVariable = "TESSEL_TEST_SOCKET_DIR";
constexpr auto kLockLimit = std::chrono::minutes(5);
// Generous for a Wine prefix that starts its services on first use.
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kCommandLimit = std::chrono::seconds(15);
constexpr auto kStopLimit = std::chrono::seconds(15);

}  // namespace

base::Result<std::unique_ptr<EngineSim>> EngineSim::Start(Options options) {
  auto lock = TRY(LockPipes(base::Deadline::After(kLockLimit)));
  ScratchDir dir = TRY(ScratchDir::Create("tessel-sim"));
  std::string scenario = TRY(dir.WriteFile("scenario.json", options.scenario));
  ProcessOptions p;
  p.program = ProgramPath("tessel-engine-sim");
  p.args = {"--scenario", scenario, "--record", dir.Join("record.jsonl"), "--service", options.service};
  if (!options.state_dir.empty()) {
    p.args.push_back("--state-dir");
    p.args.push_back(options.state_dir);
  }
  p.env = {{std::string(kSocketDirVariable), dir.Join("sockets")}};
  Process process = TRY(Process::Start(std::move(p)));

  auto ready = process.ReadStdoutLine(base::Deadline::After(kStartLimit));
  if (!ready || *ready != "ready") {
    process.Kill();
    (void)process.Wait(base::Deadline::After(kStopLimit));
    std::string got = ready ? base::Quote(*ready) : ready.error().Message();
    return base::Errorf("the simulator did not start (%s); its errors: %s", got, process.Stderr());
  }
  return std::unique_ptr<EngineSim>(new EngineSim(std::move(lock), std::move(dir), std::move(process)));
}

EngineSim::~EngineSim() {
  if (stopped_) return;
  // End of input stops it as quit does.
  process_.CloseStdin();
  if (!process_.Wait(base::Deadline::After(kStopLimit))) process_.Kill();
}

base::Result<void> EngineSim::Command(std::string_view json) {
  if (json.find('\n') != std::string_view::npos) return base::Error("a command must be one line");
  TRY(process_.WriteStdin(std::string(json) + "\n"));
  std::string ack = TRY(process_.ReadStdoutLine(base::Deadline::After(kCommandLimit)));
  if (ack == "ok") return {};
  if (ack.starts_with("error: ")) return base::Error(ack.substr(7));
  return base::Errorf("unexpected acknowledgement %q", ack);
}

base::Result<std::vector<enginesim::RecordedRequest>> EngineSim::Requests() const {
  std::string text = TRY(dir_.ReadFile("record.jsonl"));
  return enginesim::ParseRequestLog(text);
}

std::vector<std::pair<std::string, std::string>> EngineSim::Env() const {
  return {{std::string(kSocketDirVariable), dir_.Join("sockets")}};
}

void EngineSim::UseInThisProcess() const {
  for (const auto& [name, value] : Env()) SetEnv(name, value);
}

base::Result<void> EngineSim::Stop() {
  if (stopped_) return {};
  stopped_ = true;
  TRY(process_.WriteStdin("{\"cmd\":\"quit\"}\n"));
  auto ack = process_.ReadStdoutLine(base::Deadline::After(kStopLimit));
  int code = TRY(process_.Wait(base::Deadline::After(kStopLimit)));
  if (!ack || *ack != "ok") return base::Errorf("quit was not acknowledged; its errors: %s", process_.Stderr());
  if (code != 0) return base::Errorf("the simulator exited with status %d; its errors: %s", code, process_.Stderr());
  if (!process_.Stderr().empty()) return base::Errorf("the simulator wrote errors: %s", process_.Stderr());
  return {};
}

}  // namespace harness
