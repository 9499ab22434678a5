#include "client/local/http_transport.h"

#include <gtest/gtest.h>

#include <chrono>

#include "client/local/body_reader.h"
#include "client/local/scripted_conn.h"
#include "harness/result_matchers.h"

namespace local {
namespace {

using namespace std::chrono_literals;

base::Deadline Soon() { return base::Deadline::After(10s); }

Request Get(std::string path) {
  Request req;
  req.Method = "GET";
  req.Path = std::move(path);
  return req;
}

class TransportTest : public testing::Test {
 protected:
  base::Result<Response> RoundTrip(const Request& req) { return transport.RoundTrip(req, Soon()); }

  // Sends `req` and reads the whole reply body.
  base::Result<std::string> Fetch(const Request& req) {
    Response resp = TRY(RoundTrip(req));
    return resp.ReadAll();
  }

  ScriptedDialer dialer;
  HTTPTransport transport{dialer.Func()};
};

TEST_F(TransportTest, WritesTheRequestAsHTTP11) {
  auto server = dialer.Add({HTTPReply("200 OK", "{}"), HTTPReply("200 OK", "{}"), HTTPReply("200 OK", "{}")});
  Request get = Get("/localapi/v0/status?peers=false");
  get.Headers.emplace("Tailscale-Cap", "142");
  get.Headers.emplace("host", "evil.example");  // the transport writes Host itself
  Request patch = Get("/localapi/v0/prefs");
  patch.Method = "PATCH";
  patch.Body = R"({"WantRunning":true})";
  Request post = Get("/localapi/v0/login-interactive");
  post.Method = "POST";
  for (const Request* req : {&get, &patch, &post}) ASSERT_TRUE(Fetch(*req).has_value());
  ASSERT_EQ(server->requests.size(), 3u);
  EXPECT_EQ(server->requests[0],
            "GET /localapi/v0/status?peers=false HTTP/1.1\r\nHost: local-tailscaled.sock\r\nTailscale-Cap: "
            "142\r\n\r\n");
  EXPECT_EQ(server->requests[1],
            "PATCH /localapi/v0/prefs HTTP/1.1\r\nHost: local-tailscaled.sock\r\nContent-Length: 20\r\n\r\n"
            R"({"WantRunning":true})");
  EXPECT_EQ(server->requests[2],
            "POST /localapi/v0/login-interactive HTTP/1.1\r\nHost: local-tailscaled.sock\r\nContent-Length: "
            "0\r\n\r\n");
  EXPECT_EQ(dialer.Addresses(), std::vector<std::string>{"local-tailscaled.sock:80"});
}

TEST_F(TransportTest, RefusesRequestsThatCannotBeWritten) {
  struct Case {
    Request req;
    std::string want;
  };
  Request bad_method = Get("/x");
  bad_method.Method = "GE T";
  Request empty_method = Get("/x");
  empty_method.Method = "";
  Request bad_value = Get("/x");
  bad_value.Headers.emplace("X-Test", "a\r\nInjected: yes");
  Request bad_name = Get("/x");
  bad_name.Headers.emplace("Bad Name", "v");
  Case cases[] = {
      {bad_method, R"(invalid method "GE T")"},
      {empty_method, R"(invalid method "")"},
      {Get("/a b"), R"(invalid request path "/a b")"},
      {Get("/a\r\nX: y"), R"(invalid request path "/a\r\nX: y")"},
      {Get("relative"), R"(invalid request path "relative")"},
      {bad_value, R"(invalid header field value for "X-Test")"},
      {bad_name, R"(invalid header field name "Bad Name")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto resp = RoundTrip(c.req);
    EXPECT_THAT(resp, harness::FailedWithMessage(c.want));
  }
  EXPECT_EQ(dialer.Dials(), 0u);
}

TEST_F(TransportTest, ReadsTheReplyHeaderAndLeavesTheBody) {
  dialer.Add(
      {HTTPReply("418 I'm a teapot", "short and stout", "X-One: 1\r\nx-one: 2\r\nContent-Type: text/plain\r\n")});
  auto resp = RoundTrip(Get("/x"));
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->StatusCode, 418);
  EXPECT_EQ(resp->Status, "418 I'm a teapot");
  EXPECT_EQ(resp->Headers.count("X-ONE"), 2u);
  EXPECT_EQ(resp->Headers.find("content-type")->second, "text/plain");
  uint8_t buf[5];
  auto n = resp->ReadBody(buf);
  ASSERT_TRUE(n.has_value()) << n.error().Message();
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(buf), *n), "short");
  auto rest = resp->ReadAll();
  ASSERT_TRUE(rest.has_value()) << rest.error().Message();
  EXPECT_EQ(*rest, " and stout");
  resp->Close();
  n = resp->ReadBody(buf);
  EXPECT_THAT(n, harness::FailedWithMessage("read on closed response body"));
}

TEST_F(TransportTest, BodyFramings) {
  struct Case {
    std::string name;
    std::string reply;
    std::string body;
  };
  Case cases[] = {
      {"content length", HTTPReply("200 OK", R"({"a":1})"), R"({"a":1})"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n4\r\n{\"a\"\r\n3;ext=1\r\n:12\r\n1\r\n}\r\n0\r\nX-Trailer: t\r\n\r\n",
       R"({"a":12})"},
      {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end", "to the end"},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\nold style", "old style"},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n", ""},
      {"informational first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + HTTPReply("200 OK", "ok"), "ok"},
  };
  for (size_t chunk : {size_t{1}, size_t{3}, SIZE_MAX}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " read by " + std::to_string(chunk));
      ScriptedDialer d;
      d.Add({c.reply})->read_chunk = chunk;
      HTTPTransport t(d.Func());
      auto resp = t.RoundTrip(Get("/x"), Soon());
      ASSERT_TRUE(resp.has_value()) << resp.error().Message();
      auto body = resp->ReadAll();
      ASSERT_TRUE(body.has_value()) << body.error().Message();
      EXPECT_EQ(*body, c.body);
    }
  }
}

TEST_F(TransportTest, BrokenRepliesAreErrors) {
  struct Case {
    std::string name;
    std::string reply;
    ScriptedServer::AtEnd at_end;
    std::string want;  // from RoundTrip, or else from reading the body
    bool in_body;
  };
  using AtEnd = ScriptedServer::AtEnd;
  Case cases[] = {
      {"dropped before a reply", "", AtEnd::kEOF, "EOF", false},
      {"dropped in the header", "HTTP/1.1 200 OK\r\nContent-Le", AtEnd::kEOF, "unexpected EOF", false},
      {"reset", "", AtEnd::kReset, "read: connection reset by peer", false},
      {"silent", "", AtEnd::kSilence, "context deadline exceeded", false},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", AtEnd::kEOF, "malformed HTTP reply: bad version", false},
      {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n", AtEnd::kEOF, "malformed HTTP reply: bad status", false},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", AtEnd::kEOF,
       "malformed HTTP reply: bad Content-Length", false},
      {"too many informational",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n",
       AtEnd::kEOF, "too many informational replies", false},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", AtEnd::kEOF,
       R"(Get "http://local-tailscaled.sock/x": unexpected EOF)", true},
      {"silent in body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", AtEnd::kSilence,
       R"(Get "http://local-tailscaled.sock/x": context deadline exceeded)", true},
      {"short chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", AtEnd::kEOF,
       R"(Get "http://local-tailscaled.sock/x": unexpected EOF)", true},
      {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", AtEnd::kEOF,
       R"(Get "http://local-tailscaled.sock/x": malformed HTTP reply: bad chunk)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDialer d;
    auto server = d.Add({c.reply});
    server->at_end = c.at_end;
    HTTPTransport t(d.Func());
    auto resp = t.RoundTrip(Get("/x"), Soon());
    if (!c.in_body) {
      ASSERT_THAT(resp, harness::FailedWithMessage(c.want));
      EXPECT_EQ(resp.error().Is(base::kDeadlineExceeded), c.at_end == AtEnd::kSilence);
      EXPECT_TRUE(server->closed);
      continue;
    }
    ASSERT_TRUE(resp.has_value()) << resp.error().Message();
    auto body = resp->ReadAll();
    ASSERT_THAT(body, harness::FailedWithMessage(c.want));
    EXPECT_EQ(body.error().Is(base::kDeadlineExceeded), c.at_end == AtEnd::kSilence);
    EXPECT_TRUE(server->closed);
    // The failure sticks.
    uint8_t buf[4];
    auto again = resp->ReadBody(buf);
    EXPECT_THAT(again, harness::FailedWithMessage(c.want));
  }
}

TEST_F(TransportTest, EndlessHeaderIsRefused) {
  auto server = dialer.Add({"HTTP/1.1 200 OK\r\nX-Long: " + std::string(2 << 20, 'a')});
  auto resp = RoundTrip(Get("/x"));
  EXPECT_THAT(resp, harness::FailedWithMessage(::testing::StartsWith("malformed HTTP reply: ")));
}

TEST_F(TransportTest, ConnectionIsReusedAfterABodyReadToItsEnd) {
  auto server = dialer.Add({HTTPReply("200 OK", "one"),
                            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n",
                            HTTPReply("204 No Content", ""), HTTPReply("200 OK", "four")});
  for (std::string want : {"one", "two", "", "four"}) {
    auto body = Fetch(Get("/x"));
    ASSERT_TRUE(body.has_value()) << body.error().Message();
    EXPECT_EQ(*body, want);
  }
  EXPECT_EQ(dialer.Dials(), 1u);
  EXPECT_EQ(server->requests.size(), 4u);
  EXPECT_FALSE(server->closed);
}

TEST_F(TransportTest, ReplyWithoutBodyFreesTheConnectionUnread) {
  auto server = dialer.Add({HTTPReply("204 No Content", ""), HTTPReply("200 OK", "two")});
  {
    auto resp = RoundTrip(Get("/x"));
    ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  }
  EXPECT_EQ(*Fetch(Get("/x")), "two");
  EXPECT_EQ(dialer.Dials(), 1u);
}

TEST_F(TransportTest, ConnectionIsNotReusedWhenItCannotBe) {
  struct Case {
    std::string name;
    std::string first_reply;
    bool read_body;
    std::string request_connection;
  };
  Case cases[] = {
      {"server says close", HTTPReply("200 OK", "x", "Connection: close\r\n"), true, ""},
      {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", true, ""},
      {"body left unread", HTTPReply("200 OK", "unread"), false, ""},
      {"bytes beyond the reply", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", true, ""},
      {"client asked to close", HTTPReply("200 OK", "x"), true, "close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDialer d;
    auto first = d.Add({c.first_reply, HTTPReply("500 Internal Server Error", "must not be read")});
    d.Add({HTTPReply("200 OK", "second")});
    HTTPTransport t(d.Func());
    Request req = Get("/x");
    if (!c.request_connection.empty()) req.Headers.emplace("Connection", c.request_connection);
    {
      auto resp = t.RoundTrip(req, Soon());
      ASSERT_TRUE(resp.has_value()) << resp.error().Message();
      if (c.read_body) {
        ASSERT_TRUE(resp->ReadAll().has_value());
      }
    }
    EXPECT_TRUE(first->closed);
    auto resp = t.RoundTrip(Get("/x"), Soon());
    ASSERT_TRUE(resp.has_value()) << resp.error().Message();
    EXPECT_EQ(*resp->ReadAll(), "second");
    EXPECT_EQ(d.Dials(), 2u);
  }
}

TEST_F(TransportTest, KeptConnectionClosedByTheServerIsReplacedForGet) {
  // The server answers once and then goes away without saying so.
  auto stale = dialer.Add({HTTPReply("200 OK", "first")});
  dialer.Add({HTTPReply("200 OK", "second")});
  EXPECT_EQ(*Fetch(Get("/x")), "first");
  auto body = Fetch(Get("/x"));
  ASSERT_TRUE(body.has_value()) << body.error().Message();
  EXPECT_EQ(*body, "second");
  EXPECT_EQ(dialer.Dials(), 2u);
  EXPECT_EQ(stale->requests.size(), 2u);
}

TEST_F(TransportTest, KeptConnectionClosedByTheServerFailsAPost) {
  // The server may have acted on a POST before it went away: no second send.
  dialer.Add({HTTPReply("200 OK", "first")});
  dialer.Add({HTTPReply("204 No Content", "")});
  EXPECT_EQ(*Fetch(Get("/x")), "first");
  Request post = Get("/localapi/v0/start");
  post.Method = "POST";
  auto resp = RoundTrip(post);
  EXPECT_THAT(resp, harness::FailedWithMessage("EOF"));
  EXPECT_EQ(dialer.Dials(), 1u);
}

TEST_F(TransportTest, DialErrorIsReturned) {
  auto resp = RoundTrip(Get("/x"));
  EXPECT_THAT(resp, harness::FailedWithMessage("no server left to dial"));
}

TEST(URLErrorTest, NamesMethodAndURL) {
  base::Error cause = base::DeadlineExceededError();
  base::Error err = urlError("GET", "/localapi/v0/status?peers=false", cause);
  EXPECT_EQ(err.Message(),
            R"(Get "http://local-tailscaled.sock/localapi/v0/status?peers=false": context deadline exceeded)");
  EXPECT_TRUE(err.Is(base::kDeadlineExceeded));
  EXPECT_EQ(urlError("PATCH", "/p", base::Error("x")).Message(), R"(Patch "http://local-tailscaled.sock/p": x)");
}

}  // namespace
}  // namespace local
