#include "cmd/tessel-agent/status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cmd/tessel-agent/agent_fakes_test.h"
#include "harness/result_matchers.h"
#include "json/json.h"

namespace agent {
namespace {

netip::Addr addr(std::string_view text) { return netip::Addr::Parse(text).value(); }

key::NodePublic nodeKey(uint8_t fill) {
  std::array<uint8_t, 32> raw;
  raw.fill(fill);
  return key::NodePublic::FromRaw(raw);
}

ipnstate::PeerStatus self(int64_t user_id, bool online = false, key::NodePublic key = {}) {
  ipnstate::PeerStatus p;
  p.UserID = tailcfg::UserID(user_id);
  p.Online = online;
  p.PublicKey = key;
  return p;
}

std::map<tailcfg::UserID, tailcfg::UserProfile> users(int64_t id, std::string display_name) {
  tailcfg::UserProfile u;
  u.ID = tailcfg::UserID(id);
  u.DisplayName = std::move(display_name);
  return {{u.ID, u}};
}

TEST(StatusResultTest, Mapping) {
  struct Case {
    std::string name;
    ipnstate::Status st;
    std::string want;  // the printed result
  };
  const std::string nodekey = "nodekey:" + std::string(64, 'a');
  const Case cases[] = {
      {"nothing", {}, R"({"ok":true,"online":false})"},
      {"no self, no addresses",
       {.Version = "1.80.0", .BackendState = "NeedsLogin", .Health = std::vector<std::string>{"a<b", "second"}},
       R"({"ok":true,"state":"NeedsLogin","online":false,"health":["a\u003cb","second"],"engine_version":"1.80.0"})"},
      {"empty health list", {.Health = std::vector<std::string>{}}, R"({"ok":true,"online":false})"},
      {"addresses in the engine's order",
       {.TailscaleIPs = std::vector<netip::Addr>{addr("100.64.0.7"), addr("fd7a:115c:a1e0:0:0:0:0:7"),
                                                 addr("::ffff:1.2.3.4"), addr("fe80::1%eth0")}},
       R"({"ok":true,"addresses":["100.64.0.7","fd7a:115c:a1e0::7","::ffff:1.2.3.4","fe80::1%eth0"],"online":false})"},
      {"self with user 0 and no key", {.Self = self(0)}, R"({"ok":true,"network_id":"0","online":false})"},
      {"self with user 0 named",
       {.Self = self(0), .User = users(0, "Zero")},
       R"({"ok":true,"network_id":"0","network_name":"Zero","online":false})"},
      {"self online with key and named user",
       {.BackendState = "Running", .Self = self(42, true, nodeKey(0xaa)), .User = users(42, "Ann & Bob")},
       R"({"ok":true,"state":"Running","node_key":")" + nodekey +
           R"(","network_id":"42","network_name":"Ann \u0026 Bob","online":true})"},
      {"user map without self's user",
       {.Self = self(42), .User = users(7, "Other")},
       R"({"ok":true,"network_id":"42","online":false})"},
      {"negative user ID as its unsigned bits",
       {.Self = self(-1)},
       R"({"ok":true,"network_id":"18446744073709551615","online":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodeResult(statusResult(c.st)), c.want + "\n");
  }
}

constexpr auto kTestTimeLimit = std::chrono::seconds(20);

class StatusCommandsTest : public ::testing::Test {
 public:
  void SetUp() override { engine.Attach(client); }

  // The body of the edit sent for `want_running`, as the engine must see it.
  static std::string expectedEdit(bool want_running) {
    ipn::MaskedPrefs edit;
    edit.Prefs.WantRunning = want_running;
    edit.WantRunningSet = true;
    return json::Marshal(edit).value();
  }

  base::Deadline deadline = base::Deadline::After(kTestTimeLimit);
  local::Client client;
  ScriptedEngine engine;
};

TEST_F(StatusCommandsTest, Status) {
  engine.Status(R"({"BackendState":"Running","Version":"1.2.3","Self":{"UserID":5,"Online":true}})");
  auto r = status(deadline, client);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(encodeResult(*r), R"({"ok":true,"state":"Running","network_id":"5","online":true,"engine_version":"1.2.3"})"
                              "\n");
  EXPECT_EQ(engine.lines(), std::vector<std::string>{"GET /localapi/v0/status?peers=false HTTP/1.1"});
}

TEST_F(StatusCommandsTest, StatusFailures) {
  engine.Reply(500, R"({"error":"boom"})");
  EXPECT_FALSE(status(deadline, client).has_value());
  engine.Status("not json");
  EXPECT_FALSE(status(deadline, client).has_value());
  engine.Break();
  EXPECT_FALSE(status(deadline, client).has_value());
  EXPECT_EQ(engine.requests().size(), 3u);
}

TEST(SwitchCommandsTest, ReconnectAndDisconnectEditOnlyWantRunning) {
  struct Case {
    const char* name;
    base::Result<result> (*command)(base::Deadline, local::Client&);
    bool want_running;
  };
  const Case cases[] = {{"reconnect", reconnect, true}, {"disconnect", disconnect, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEngine engine;
    local::Client client;
    engine.Attach(client);
    engine.Reply(200, "{}");
    engine.Status(R"({"BackendState":"Stopped"})");
    auto r = c.command(base::Deadline::After(kTestTimeLimit), client);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(encodeResult(*r), "{\"ok\":true,\"state\":\"Stopped\",\"online\":false}\n");
    ASSERT_EQ(engine.lines(), (std::vector<std::string>{"PATCH /localapi/v0/prefs HTTP/1.1",
                                                        "GET /localapi/v0/status?peers=false HTTP/1.1"}));
    EXPECT_EQ(engine.requests()[0].body, StatusCommandsTest::expectedEdit(c.want_running));
  }
}

TEST_F(StatusCommandsTest, ReconnectFailsWhenTheEditFails) {
  engine.Reply(403, R"({"error":"not an admin"})");
  auto r = reconnect(deadline, client);
  EXPECT_THAT(r, harness::FailedWith(local::kAccessDeniedError));
  EXPECT_EQ(engine.requests().size(), 1u);
}

TEST_F(StatusCommandsTest, ReconnectFailsWhenOnlyTheStatusAfterTheEditFails) {
  engine.Reply(200, "{}");
  engine.Reply(500, "");
  auto r = reconnect(deadline, client);
  EXPECT_THAT(r, harness::FailedWith(local::kHTTPStatusError));
  EXPECT_EQ(engine.requests().size(), 2u);
}

}  // namespace
}  // namespace agent
