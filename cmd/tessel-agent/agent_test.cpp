/*
 * Drives dispatch from command name to result, with a scripted engine behind the client and
 * scripted standard input. Besides the result, the tests count engine requests and input reads,
 * which shows that a refusal comes before any contact with the engine.
 */
#include "cmd/tessel-agent/agent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cmd/tessel-agent/agent_fakes_test.h"
#include "harness/chunked_input.h"

namespace agent {
namespace {

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { engine.Attach(client); }

  // Replaces stdin_reads on each call, so the count belongs to the latest run alone.
  result run(std::string_view command, std::string stdin_text = {}) {
    harness::ChunkedInput in({std::move(stdin_text)});
    result r = dispatch(command, base::Deadline::After(std::chrono::seconds(20)), client, in.Reader());
    stdin_reads = in.reads();
    return r;
  }

  local::Client client;
  ScriptedEngine engine;
  int stdin_reads = 0;
};

TEST_F(DispatchTest, UnknownCommandsMakeNoRequest) {
  // Names match exactly: a change of case, a space or a line break makes another name.
  for (std::string_view command : {"Status", "status ", " status", "stop", "", "BEGIN", "begin\n"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run(command, "{}"), failureResult(failure::kUnknownCommand));
    EXPECT_EQ(stdin_reads, 0);
  }
  EXPECT_TRUE(engine.requests().empty());
}

TEST_F(DispatchTest, RefusedBeginRequestMakesNoRequest) {
  // In turn: no input, an unknown member, an underscore in the name, and https for a loopback
  // address.
  const std::string inputs[] = {
      "",
      R"({"device_name":"pc","control_url":"http://127.0.0.1:8080","x":1})",
      R"({"device_name":"pc_1","control_url":"http://127.0.0.1:8080"})",
      R"({"device_name":"pc","control_url":"https://127.0.0.1:8080"})",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_EQ(run("begin", input), failureResult(failure::kInvalidRequest));
  }
  EXPECT_TRUE(engine.requests().empty());
}

TEST_F(DispatchTest, EngineFailuresGiveEngineUnavailable) {
  for (std::string_view command : {"status", "reconnect", "disconnect"}) {
    SCOPED_TRACE(command);
    engine.Break();
    EXPECT_EQ(run(command), failureResult(failure::kEngineUnavailable));
    EXPECT_EQ(stdin_reads, 0);
  }
  engine.Reply(500, R"({"error":"engine broke"})");
  EXPECT_EQ(run("begin", R"({"device_name":"pc","control_url":"http://127.0.0.1:8080"})"),
            failureResult(failure::kEngineUnavailable));
  // Three broken connections and one 500 make four requests, so no command went on or tried again
  // after its failure.
  EXPECT_EQ(engine.requests().size(), 4u);
}

TEST_F(DispatchTest, BeginResultIsPassedOn) {
  // The address marks the engine as enrolled, so begin stops after this one status.
  engine.Status(R"({"TailscaleIPs":["100.64.0.1"]})");
  result r = run("begin", R"({"Device_Name":"pc","control_url":"http://[::1]:1"})");
  EXPECT_EQ(r.Error, "already_enrolled");
}

TEST_F(DispatchTest, StatusResultIsPassedOn) {
  engine.Status(R"({"BackendState":"Running","Version":"1.2.3"})");
  EXPECT_EQ(encodeResult(run("status")),
            "{\"ok\":true,\"state\":\"Running\",\"online\":false,\"engine_version\":\"1.2.3\"}\n");
  EXPECT_EQ(stdin_reads, 0);
}

TEST_F(DispatchTest, TheCommandTableHoldsTheFourCommands) {
  std::vector<std::string_view> names;
  for (const command& c : commands()) {
    SCOPED_TRACE(c.name);
    names.push_back(c.name);
    EXPECT_FALSE(c.summary.empty());
    // "begin" refuses "{}" before it dials, so its break stays queued; the next command then meets
    // a break all the same.
    engine.Break();
    // An engine that fails gives every command's own failure, never the
    // unknown command's.
    EXPECT_NE(run(c.name, "{}"), failureResult(failure::kUnknownCommand));
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"status", "begin", "disconnect", "reconnect"}));
}

}  // namespace
}  // namespace agent
