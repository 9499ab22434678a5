#include "cmd/tessel-agent/result.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

struct EncodeCase {
  std::string name;
  result r;
  std::string want;
};

TEST(AgentResultTest, Encoding) {
  result full{.OK = true,
              .State = "Running",
              .Error = "e",
              .Message = "m",
              .Challenge = "c",
              .NodeKey = "nodekey:00",
              .MachineKey = "mkey:00",
              .NetworkID = "18446744073709551615",
              .NetworkName = "Ann",
              .Addresses = {"100.64.0.1", "fd7a::1"},
              .Online = true,
              .Health = {"h1", "h2"},
              .Version = "1.2.3"};
  const EncodeCase cases[] = {
      {"empty", {}, "{\"ok\":false,\"online\":false}\n"},
      {"every field", full,
       R"({"ok":true,"state":"Running","error":"e","message":"m","challenge":"c","node_key":"nodekey:00",)"
       R"("machine_key":"mkey:00","network_id":"18446744073709551615","network_name":"Ann",)"
       R"("addresses":["100.64.0.1","fd7a::1"],"online":true,"health":["h1","h2"],"engine_version":"1.2.3"})"
       "\n"},
      {"network id zero", {.OK = true, .NetworkID = "0"}, "{\"ok\":true,\"network_id\":\"0\",\"online\":false}\n"},
      {"html-sensitive and invalid text",
       {.Health = {"a<b>&c", "\xff", "\xe2\x80\xa8\xe2\x80\xa9", "q\"\\\n"}},
       R"({"ok":false,"online":false,"health":["a\u003cb\u003e\u0026c","\ufffd","\u2028\u2029","q\"\\\n"]})"
       "\n"},
      {"unknown command", failureResult(failure::kUnknownCommand),
       "{\"ok\":false,\"error\":\"invalid_command\",\"message\":\"Unknown command.\",\"online\":false}\n"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodeResult(c.r), c.want);
  }
}

TEST(AgentResultTest, FixedFailures) {
  struct Case {
    result r;
    std::string error;
    std::string message;
  };
  const Case cases[] = {
      {failureResult(failure::kExpectedCommand), "invalid_command", "Expected status, begin, disconnect or reconnect."},
      {failureResult(failure::kUnknownCommand), "invalid_command", "Unknown command."},
      {failureResult(failure::kInvalidRequest), "invalid_request", "The computer name or control server is invalid."},
      {failureResult(failure::kEngineUnavailable), "engine_unavailable",
       "The Lumenfield Tessel service could not complete this action. Check that it is installed and that you "
       "have administrator access."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error + ": " + c.message);
    result want;
    want.Error = c.error;
    want.Message = c.message;
    EXPECT_EQ(c.r, want);
  }
}

}  // namespace
}  // namespace agent
