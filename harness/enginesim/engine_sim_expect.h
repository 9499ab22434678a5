#pragma once

// The engine simulator in end-to-end tests: starting, reading the record and
// stopping it, each failure a test failure rather than a crash. For test
// programs only (they link gtest).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/tessel-engine-sim/scenario.h"
#include "harness/enginesim/engine_sim.h"

namespace harness {

// The simulator, or null after a test failure when it did not start.
inline std::unique_ptr<EngineSim> StartSim(EngineSim::Options options) {
  auto sim = EngineSim::Start(std::move(options));
  EXPECT_TRUE(sim.has_value()) << sim.error().Message();
  return sim ? std::move(*sim) : nullptr;
}
// The engine service alone, with this scenario.
inline std::unique_ptr<EngineSim> StartSim(std::string_view scenario_json) {
  return StartSim(EngineSim::Options{std::string(scenario_json)});
}

// "METHOD path" of every recorded request, led by "<service> " when
// `with_service`, after checking that each carried the client's capability
// header.
inline std::vector<std::string> RecordedLines(const EngineSim& sim, bool with_service) {
  auto requests = sim.Requests();
  EXPECT_TRUE(requests.has_value()) << requests.error().Message();
  std::vector<std::string> lines;
  if (!requests) return lines;
  for (const auto& r : *requests) {
    std::string line = r.method + " " + r.path;
    if (with_service) line = std::string(enginesim::ServiceName(r.service)) + " " + line;
    lines.push_back(std::move(line));
    EXPECT_EQ(r.Header("Tailscale-Cap"), "142") << lines.back();
  }
  return lines;
}
inline std::vector<std::string> RequestLines(const EngineSim& sim) { return RecordedLines(sim, false); }
// For a program that talks to both services.
inline std::vector<std::string> ServiceRequestLines(const EngineSim& sim) { return RecordedLines(sim, true); }

inline void StopSim(EngineSim& sim) {
  auto stopped = sim.Stop();
  EXPECT_TRUE(stopped.has_value()) << stopped.error().Message();
}

}  // namespace harness
