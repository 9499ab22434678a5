#include "cmd/tessel-engine-sim/controller.h"

#include <gtest/gtest.h>

namespace enginesim {
namespace {

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest()
      : engine_(Service::kEngine, EndpointScenario{}),
        tailscale_(Service::kTailscale, EndpointScenario{}),
        both_({Target(engine_, engine_busy_), Target(tailscale_, tailscale_busy_)}) {}

  static ControlTarget Target(ServiceState& st, std::vector<bool>& calls) {
    return {&st, [&calls](bool busy) -> base::Result<void> {
              calls.push_back(busy);
              return {};
            }};
  }

  ServiceState engine_;
  ServiceState tailscale_;
  std::vector<bool> engine_busy_;
  std::vector<bool> tailscale_busy_;
  Controller both_;
};

TEST_F(ControllerTest, AcknowledgesEachCommand) {
  struct Case {
    std::string_view line;
    std::string_view ack;
  };
  Case cases[] = {
      {R"({"cmd":"set_fault","fault":{"path":"/localapi/v0/status","status":500}})", "ok"},
      {R"({"cmd":"clear_faults"})", "ok"},
      {R"({"cmd":"approve"})", "error: no registration is pending"},
      {R"({"cmd":"reset"})", "ok"},
      {R"({"cmd":"launch"})", R"(error: unknown command "launch")"},
      {R"({"cmd":"approve","extra":1})", R"(error: reading the command: json: unknown field "extra")"},
      {"approve", "error: reading the command: invalid character 'a' looking for beginning of value"},
      {R"({"cmd":"set_fault"})", R"(error: set_fault needs a "fault" object)"},
      {R"({"cmd":"set_fault","fault":{"path":"x","status":500}})", R"(error: fault path "x" does not begin with /)"},
      {R"({"cmd":"set_busy"})", R"(error: set_busy needs "busy": true or false)"},
      {R"({"cmd":"approve","service":"other"})",
       R"(error: reading the command: unknown service "other" (want engine or tailscale))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Controller::Ack ack = both_.Execute(c.line);
    EXPECT_EQ(ack.line, c.ack);
    EXPECT_FALSE(ack.quit);
  }
}

TEST_F(ControllerTest, QuitEndsTheSession) {
  Controller::Ack ack = both_.Execute(R"({"cmd":"quit"})");
  EXPECT_TRUE(ack.quit);
  EXPECT_EQ(ack.line, "ok");
}

TEST_F(ControllerTest, CommandsGoToTheNamedServiceOrTheFirst) {
  ASSERT_EQ(both_.Execute(R"({"cmd":"set_fault","fault":{"path":"/localapi/v0/status","status":500}})").line, "ok");
  EXPECT_EQ(engine_.Handle("GET", "/localapi/v0/status", "").reply.status, 500);
  EXPECT_EQ(tailscale_.Handle("GET", "/localapi/v0/status", "").reply.status, 200);

  ASSERT_EQ(both_
                .Execute(R"({"cmd":"set_fault","service":"tailscale",)"
                         R"("fault":{"path":"/localapi/v0/prefs","status":403}})")
                .line,
            "ok");
  EXPECT_EQ(tailscale_.Handle("GET", "/localapi/v0/prefs", "").reply.status, 403);
  EXPECT_EQ(engine_.Handle("GET", "/localapi/v0/prefs", "").reply.status, 200);

  ASSERT_EQ(both_.Execute(R"({"cmd":"set_busy","busy":true,"service":"tailscale"})").line, "ok");
  ASSERT_EQ(both_.Execute(R"({"cmd":"set_busy","busy":false})").line, "ok");
  EXPECT_EQ(tailscale_busy_, std::vector<bool>{true});
  EXPECT_EQ(engine_busy_, std::vector<bool>{false});
}

TEST_F(ControllerTest, ApproveEnrolsAfterLogin) {
  ASSERT_EQ(engine_.Handle("PATCH", "/localapi/v0/prefs", R"({"ControlURL":"http://127.0.0.1:1","ControlURLSet":true})")
                .reply.status,
            200);
  ASSERT_EQ(engine_.Handle("POST", "/localapi/v0/login-interactive", "").reply.status, 204);
  EXPECT_EQ(both_.Execute(R"({"cmd":"approve","service":"engine"})").line, "ok");
  EXPECT_NE(engine_.Handle("GET", "/localapi/v0/status", "").reply.body.find(R"("BackendState":"Running")"),
            std::string::npos);
}

TEST_F(ControllerTest, ResetRestoresTheScenarioBusyState) {
  EndpointScenario busy_scenario;
  busy_scenario.busy = true;
  ServiceState busy(Service::kEngine, busy_scenario);
  std::vector<bool> calls;
  Controller c({Target(busy, calls)});
  ASSERT_EQ(c.Execute(R"({"cmd":"set_busy","busy":false})").line, "ok");
  ASSERT_EQ(c.Execute(R"({"cmd":"reset"})").line, "ok");
  EXPECT_EQ(calls, (std::vector<bool>{false, true}));
}

TEST_F(ControllerTest, ServiceNotSimulated) {
  std::vector<bool> calls;
  Controller only_engine({Target(engine_, calls)});
  EXPECT_EQ(only_engine.Execute(R"({"cmd":"reset","service":"tailscale"})").line,
            "error: the tailscale service is not simulated here");
}

TEST_F(ControllerTest, BusyFailureIsReported) {
  Controller c(
      {{&engine_, [](bool) -> base::Result<void> { return base::Error("the accepting thread did not pause"); }}});
  EXPECT_EQ(c.Execute(R"({"cmd":"set_busy","busy":true})").line, "error: the accepting thread did not pause");
}

}  // namespace
}  // namespace enginesim
