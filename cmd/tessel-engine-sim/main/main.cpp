// tessel-engine-sim: the engine service and the Tailscale service, simulated
// for tests. See enginesim::kUsage and controller.h.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "cmd/tessel-engine-sim/controller.h"
#include "cmd/tessel-engine-sim/flags.h"
#include "cmd/tessel-engine-sim/record.h"
#include "cmd/tessel-engine-sim/scenario.h"
#include "cmd/tessel-engine-sim/server.h"
#include "cmd/tessel-engine-sim/service_state.h"
#include "cmd/tessel-engine-sim/state_file.h"
#include "cmd/tessel-engine-sim/state_path.h"
#include "safesocket/path.h"

namespace {

void printLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

enginesim::Scenario loadScenario(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) base::Fatal(base::Format("tessel-engine-sim: cannot read scenario %s", path));
  std::stringstream text;
  text << in.rdbuf();
  auto scenario = enginesim::ParseScenario(text.str());
  if (!scenario) base::Fatal(base::Format("tessel-engine-sim: %s: %s", path, scenario.error().Message()));
  return std::move(*scenario);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto flags = enginesim::ParseFlags(args);
  if (!flags) {
    std::fprintf(stderr, "tessel-engine-sim: %s\n%s", flags.error().Message().c_str(), enginesim::kUsage.data());
    return 2;
  }
  if (flags->help) {
    std::fwrite(enginesim::kUsage.data(), 1, enginesim::kUsage.size(), stdout);
    return 0;
  }

  enginesim::Scenario scenario = loadScenario(flags->scenario_path);
  std::unique_ptr<enginesim::RequestLog> log;
  if (!flags->record_path.empty()) {
    auto created = enginesim::RequestLog::Create(flags->record_path);
    if (!created) base::Fatal("tessel-engine-sim: " + created.error().Message());
    log = std::move(*created);
  }

  // Before listening, so that no client finds a service without its file.
  for (enginesim::Service service : flags->services) {
    const enginesim::EndpointScenario& section = scenario.For(service);
    if (section.state_file.empty()) continue;
    std::string path = enginesim::ResolveStatePath(flags->state_dir, section.state_file);
    auto written = enginesim::WriteStateFile(path, section);
    if (!written) {
      base::Fatal(base::Format("tessel-engine-sim: %s state file %s: %s", enginesim::ServiceName(service), path,
                               written.error().Message()));
    }
  }

  std::vector<std::unique_ptr<enginesim::ServiceState>> states;
  std::vector<std::unique_ptr<enginesim::EndpointServer>> servers;
  std::vector<enginesim::ControlTarget> targets;
  for (enginesim::Service service : flags->services) {
    auto& state = states.emplace_back(std::make_unique<enginesim::ServiceState>(service, scenario.For(service)));
    std::string path = safesocket::PlatformPath(enginesim::ServicePipe(service));
    auto server = enginesim::EndpointServer::Start(path, *state, log.get(), base::StdLog);
    if (!server) base::Fatal(base::Format("tessel-engine-sim: %s", server.error().Message()));
    enginesim::EndpointServer* raw = server->get();
    servers.push_back(std::move(*server));
    targets.push_back({state.get(), [raw](bool busy) { return raw->SetBusy(busy); }});
    if (state->ScenarioBusy()) {
      auto busy = raw->SetBusy(true);
      if (!busy) base::Fatal("tessel-engine-sim: busy: " + busy.error().Message());
    }
  }

  printLine("ready");
  enginesim::Controller controller(std::move(targets));
  std::string line;
  bool quit = false;
  while (!quit && std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    enginesim::Controller::Ack ack = controller.Execute(line);
    quit = ack.quit;
    // The acknowledgement of quit waits until every connection is closed.
    if (!quit) printLine(ack.line);
  }
  for (auto& s : servers) s->Stop();
  if (quit) printLine("ok");
  return 0;
}
