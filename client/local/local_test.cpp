#include "client/local/local.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "client/local/body_reader.h"
#include "client/local/request.h"
#include "client/local/scripted_client_test.h"
#include "client/local/scripted_conn.h"
#include "harness/result_matchers.h"
#include "json/json.h"

namespace local {
namespace {

using namespace std::chrono_literals;

using ClientTest = ScriptedClientTest;

TEST_F(ClientTest, StatusWithoutPeersAsksForStatusWithoutPeers) {
  auto server = dialer.Add({HTTPReply("200 OK", kStatusJSON)});
  auto status = client.StatusWithoutPeers(Soon());
  ASSERT_TRUE(status.has_value()) << status.error().Message();
  EXPECT_EQ(status->BackendState, "Running");
  ASSERT_TRUE(status->Self.has_value());
  EXPECT_EQ(status->Self->HostName, "pc");
  ASSERT_EQ(server->requests.size(), 1u);
  // The whole request is compared, so the order of the headers counts too. The Host header has no
  // port, while the dialer is asked for port 80.
  EXPECT_EQ(server->requests[0],
            "GET /localapi/v0/status?peers=false HTTP/1.1\r\nHost: local-tailscaled.sock\r\nTailscale-Cap: "
            "142\r\n\r\n");
  EXPECT_EQ(dialer.Addresses(), std::vector<std::string>{"local-tailscaled.sock:80"});
}

TEST_F(ClientTest, UndecodableStatusNamesTheType) {
  // Four ways to be no status: not JSON, null, a member of the wrong type, and no bytes.
  // DecodeStatus runs on the same body to give the expected cause, so the test ties the two
  // messages together without fixing the decoder's wording.
  for (std::string body : {"<html>", "null", R"({"Version":1})", ""}) {
    SCOPED_TRACE(body);
    ScriptedDialer d;
    d.Add({HTTPReply("200 OK", body)});
    Client c;
    c.Dial = d.Func();
    auto status = c.StatusWithoutPeers(Soon());
    ASSERT_FALSE(status.has_value());
    auto decoder = ipnstate::DecodeStatus(body);
    ASSERT_FALSE(decoder.has_value());
    EXPECT_EQ(status.error().Message(), "failed to unmarshal JSON into *ipnstate.Status: " + decoder.error().Message());
    ASSERT_NE(status.error().Cause(), nullptr);
    EXPECT_EQ(status.error().Cause()->Message(), decoder.error().Message());
  }
}

TEST_F(ClientTest, TransportErrorsNameMethodAndURL) {
  dialer.Add({""})->at_end = ScriptedServer::AtEnd::kSilence;
  auto status = client.StatusWithoutPeers(base::Deadline::After(10s));
  EXPECT_THAT(status,
              harness::FailedWith(
                  base::kDeadlineExceeded,
                  R"(Get "http://local-tailscaled.sock/localapi/v0/status?peers=false": context deadline exceeded)"));

  // No server left: the dial error, named the same way.
  auto start = client.StartLoginInteractive(Soon());
  EXPECT_THAT(start,
              harness::FailedWithMessage(
                  R"(Post "http://local-tailscaled.sock/localapi/v0/login-interactive": no server left to dial)"));
}

TEST_F(ClientTest, CapabilityHeaderReplacesAnyEarlierValue) {
  auto server = dialer.Add({HTTPReply("200 OK", "{}")});
  Request req;
  req.Method = "GET";
  req.Path = "/localapi/v0/lumenfield-registration";
  // Both keys name the same header in different case. Neither may survive next to the client's own
  // value, so the step that removes them has to ignore case.
  req.Headers.emplace("tailscale-cap", "1");
  req.Headers.emplace("TAILSCALE-CAP", "2");
  req.Headers.emplace("Accept", "application/json");
  auto resp = client.DoLocalRequest(req, Soon());
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->StatusCode, 200);
  EXPECT_EQ(*resp->ReadAll(), "{}");
  ASSERT_EQ(server->requests.size(), 1u);
  EXPECT_EQ(server->requests[0],
            "GET /localapi/v0/lumenfield-registration HTTP/1.1\r\nHost: local-tailscaled.sock\r\n"
            "Accept: application/json\r\nTailscale-Cap: 142\r\n\r\n");
}

TEST(ClientTransportTest, CapabilityHeaderReachesACustomTransport) {
  Client c;
  Header seen;
  // Answers 204 so that the same transport also satisfies StartLoginInteractive below.
  c.Transport = [&](Request& req, base::Deadline) -> base::Result<Response> {
    seen = req.Headers;
    Response r;
    r.StatusCode = 204;
    r.Status = "204 No Content";
    return r;
  };
  Request req;
  req.Method = "GET";
  req.Path = "/x";
  req.Headers.emplace("Tailscale-Cap", "7");
  ASSERT_TRUE(c.DoLocalRequest(req, Soon()).has_value());
  ASSERT_EQ(seen.count("Tailscale-Cap"), 1u);
  EXPECT_EQ(seen.find("tailscale-cap")->second, "142");
  // The first request built the client; later changes to Transport do not count.
  c.Transport = nullptr;
  // With Transport now null, a client built anew would have to dial for itself; success shows that
  // the transport taken at the first request is still in use.
  ASSERT_TRUE(c.StartLoginInteractive(Soon()).has_value());
}

TEST_F(ClientTest, TwoRequestsShareOneConnection) {
  // One Add with two replies is one connection that answers twice. A second dial would find no
  // server left and fail the call.
  auto server = dialer.Add({HTTPReply("200 OK", kStatusJSON), HTTPReply("200 OK", kStatusJSON)});
  ASSERT_TRUE(client.StatusWithoutPeers(Soon()).has_value());
  ASSERT_TRUE(client.StatusWithoutPeers(Soon()).has_value());
  EXPECT_EQ(dialer.Dials(), 1u);
  EXPECT_EQ(server->requests.size(), 2u);
}

// Copying is how the client takes its transport; count it, slowly, so that
// two unguarded first requests would both copy.
struct CountingTransport {
  // Static, because the client works on its own copy of the object and a member counter would be
  // split between copies; atomic, because two threads may copy at once.
  static inline std::atomic<int> copies{0};
  CountingTransport() = default;
  CountingTransport(const CountingTransport&) {
    ++copies;
    std::this_thread::sleep_for(50ms);
  }
  CountingTransport(CountingTransport&&) noexcept = default;

  base::Result<Response> operator()(Request&, base::Deadline) const {
    Response r;
    r.StatusCode = 200;
    r.Status = "200 OK";
    r.body_ = BodyFromString(std::string(kStatusJSON));
    return r;
  }
};

TEST(ClientConcurrencyTest, HTTPClientIsBuiltOnceUnderConcurrentFirstUse) {
  for (int round = 0; round < 3; ++round) {
    Client c;
    c.Transport = CountingTransport();
    // Reset after the assignment above, so that the count covers what the client does and not how
    // Transport was filled.
    CountingTransport::copies = 0;
    // The latch holds each thread until both have arrived, so the two first requests overlap. The
    // sleep in the copy constructor then keeps one copy under way while the other thread comes to
    // the same point.
    std::latch start(2);
    // Each thread writes its own slot, and the slots are read after the joins, so the array needs
    // no lock. A slot that still says "not run" means that its thread stored nothing.
    base::Result<ipnstate::Status> results[2] = {base::Error("not run"), base::Error("not run")};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = c.StatusWithoutPeers(Soon());
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(CountingTransport::copies, 1);
    for (const auto& r : results) EXPECT_TRUE(r.has_value()) << r.error().Message();
  }
}

TEST_F(ClientTest, GetPrefs) {
  // Three replies on one connection, used in order: an object whose unknown member X is skipped, a
  // bare null, and text that is not JSON.
  auto server = dialer.Add({HTTPReply("200 OK", R"({"ControlURL":"https://c.example","WantRunning":true,"X":1})"),
                            HTTPReply("200 OK", "null"), HTTPReply("200 OK", "{not json")});
  auto prefs = client.GetPrefs(Soon());
  ASSERT_TRUE(prefs.has_value()) << prefs.error().Message();
  EXPECT_EQ(prefs->ControlURL, "https://c.example");
  EXPECT_TRUE(prefs->WantRunning);

  // null: the all-zero preferences.
  prefs = client.GetPrefs(Soon());
  ASSERT_TRUE(prefs.has_value()) << prefs.error().Message();
  // Comparing the encodings covers all encoded fields at once. GetPrefs accepts null, unlike
  // EditPrefs, whose test below expects it to fail.
  EXPECT_EQ(*json::Marshal(*prefs), *json::Marshal(ipn::Prefs{}));

  prefs = client.GetPrefs(Soon());
  ASSERT_FALSE(prefs.has_value());
  ipn::Prefs scratch;
  // The client's message is its own prefix plus what the decoder says of the same text, so the
  // second half is produced here instead of written out.
  auto decoder = json::Unmarshal("{not json", scratch);
  ASSERT_FALSE(decoder.has_value());
  EXPECT_EQ(prefs.error().Message(), "invalid prefs JSON: " + decoder.error().Message());
  ASSERT_NE(prefs.error().Cause(), nullptr);
  EXPECT_EQ(prefs.error().Cause()->Message(), decoder.error().Message());
  for (const std::string& req : server->requests) {
    EXPECT_TRUE(req.starts_with("GET /localapi/v0/prefs HTTP/1.1\r\n")) << req;
  }
}

TEST_F(ClientTest, EditPrefsSendsTheEditAndDecodesTheReply) {
  auto server = dialer.Add({HTTPReply("200 OK", R"({"WantRunning":false,"ForceDaemon":true})")});
  ipn::MaskedPrefs edit;
  edit.Prefs.ForceDaemon = true;
  edit.ForceDaemonSet = true;
  auto prefs = client.EditPrefs(Soon(), edit);
  ASSERT_TRUE(prefs.has_value()) << prefs.error().Message();
  EXPECT_TRUE(prefs->ForceDaemon);
  // The body must be byte for byte the encoding of `edit`, and Content-Length its size.
  std::string body = *json::Marshal(edit);
  ASSERT_EQ(server->requests.size(), 1u);
  EXPECT_EQ(server->requests[0],
            "PATCH /localapi/v0/prefs HTTP/1.1\r\nHost: local-tailscaled.sock\r\n"
            "Tailscale-Cap: 142\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST_F(ClientTest, EditPrefsFailsOnAReplyThatIsNoPrefs) {
  for (std::string body : {"[1,2]", "\"ok\"", "null", "{\"WantRunning\":\"yes\"}"}) {
    SCOPED_TRACE(body);
    ScriptedDialer d;
    d.Add({HTTPReply("200 OK", body)});
    Client c;
    c.Dial = d.Func();
    auto prefs = c.EditPrefs(Soon(), ipn::MaskedPrefs{});
    ASSERT_THAT(prefs, harness::FailedWithMessage(::testing::StartsWith("failed to unmarshal JSON into *ipn.Prefs: ")));
    EXPECT_NE(prefs.error().Cause(), nullptr);
  }
}

TEST_F(ClientTest, StartSendsTheOptionsAndWants204) {
  auto server = dialer.Add({HTTPReply("204 No Content", ""), HTTPReply("200 OK", "{}")});
  ipn::Options options;
  options.UpdatePrefs.emplace();
  options.UpdatePrefs->ControlURL = "https://c.example";
  options.UpdatePrefs->WantRunning = true;
  ASSERT_TRUE(client.Start(Soon(), options).has_value());
  std::string body = *json::Marshal(options);
  // The request is compared with this same encoding further down, so these two checks are what pin
  // the member names and their order.
  EXPECT_TRUE(body.starts_with(R"({"FrontendLogID":"","UpdatePrefs":{"ControlURL":"https://c.example",)")) << body;
  EXPECT_TRUE(body.ends_with(R"(,"AuthKey":""})")) << body;
  ASSERT_GE(server->requests.size(), 1u);
  EXPECT_EQ(server->requests[0],
            "POST /localapi/v0/start HTTP/1.1\r\nHost: local-tailscaled.sock\r\n"
            "Tailscale-Cap: 142\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);

  // 200 is a success status, but not the one expected.
  auto again = client.Start(Soon(), options);
  // The text is the status, a colon and the trimmed body: {} has no "error" member that could
  // replace it.
  ASSERT_THAT(again, harness::FailedWith(kHTTPStatusError, "200 OK: {}"));
  ASSERT_NE(again.error().As<HTTPStatusDetail>(), nullptr);
  EXPECT_EQ(again.error().As<HTTPStatusDetail>()->HTTPStatus, 200);
}

TEST_F(ClientTest, StartLoginInteractiveIgnoresABody) {
  // A 204 reply has no body in HTTP, yet this one announces and sends five bytes. Left on a
  // connection in use, "hello" would be read as the start of the next status line.
  auto server = dialer.Add({"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello"});
  // The client must drop the first connection, so the next call needs a second server to dial.
  dialer.Add({HTTPReply("204 No Content", "")});
  ASSERT_TRUE(client.StartLoginInteractive(Soon()).has_value());
  ASSERT_EQ(server->requests.size(), 1u);
  EXPECT_EQ(server->requests[0],
            "POST /localapi/v0/login-interactive HTTP/1.1\r\nHost: local-tailscaled.sock\r\n"
            "Tailscale-Cap: 142\r\nContent-Length: 0\r\n\r\n");
  // The stray bytes are never taken for the next reply.
  ASSERT_TRUE(client.StartLoginInteractive(Soon()).has_value());
  EXPECT_EQ(dialer.Dials(), 2u);
}

constexpr std::string_view kProfileJSON = R"({"ID":"5a1c","Name":"user@example.com","Key":"profile-5a1c"})";

TEST_F(ClientTest, ProfileStatusFetchesCurrentThenAll) {
  // The replies are used in order, so the current profile has to be asked for before the list;
  // swapped requests would give the list decoder a single object and fail.
  auto server = dialer.Add(
      {HTTPReply("200 OK", kProfileJSON), HTTPReply("200 OK", "[" + std::string(kProfileJSON) + R"(,{"ID":"77"}])")});
  auto profiles = client.ProfileStatus(Soon());
  ASSERT_TRUE(profiles.has_value()) << profiles.error().Message();
  EXPECT_EQ(profiles->Current.ID, "5a1c");
  ASSERT_EQ(profiles->All.size(), 2u);
  EXPECT_EQ(profiles->All[1].ID, "77");
  ASSERT_EQ(server->requests.size(), 2u);
  EXPECT_TRUE(server->requests[0].starts_with("GET /localapi/v0/profiles/current HTTP/1.1\r\n"));
  EXPECT_TRUE(server->requests[1].starts_with("GET /localapi/v0/profiles/ HTTP/1.1\r\n"));
}

TEST_F(ClientTest, ProfileStatusFailures) {
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    std::string want_prefix;
    size_t requests;
  };
  Case cases[] = {
      {"current fails", {HTTPReply("404 Not Found", "no profile")}, "404 Not Found: no profile", 1},
      {"current undecodable", {HTTPReply("200 OK", "[]")}, "failed to unmarshal JSON into ipn.LoginProfile: ", 1},
      {"list fails", {HTTPReply("200 OK", kProfileJSON), HTTPReply("404 Not Found", "")}, "404 Not Found: ", 2},
      {"list undecodable",
       {HTTPReply("200 OK", kProfileJSON), HTTPReply("200 OK", "{}")},
       "failed to unmarshal JSON into []ipn.LoginProfile: ",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDialer d;
    auto server = d.Add(c.replies);
    Client cl;
    cl.Dial = d.Func();
    auto profiles = cl.ProfileStatus(Soon());
    EXPECT_THAT(profiles, harness::FailedWithMessage(::testing::StartsWith(c.want_prefix)));
    EXPECT_EQ(server->requests.size(), c.requests);
  }
}

TEST_F(ClientTest, AccessDeniedFromAnOperation) {
  // The "error" member alone supplies the text after the prefix; neither the status line nor the
  // JSON around it appears.
  dialer.Add({HTTPReply("403 Forbidden", R"({"error":"only administrators"})")});
  ipn::MaskedPrefs edit;
  edit.WantRunningSet = true;
  auto prefs = client.EditPrefs(Soon(), edit);
  EXPECT_THAT(prefs, harness::FailedWith(kAccessDeniedError, "Access denied: only administrators"));
}

}  // namespace
}  // namespace local
