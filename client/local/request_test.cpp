#include "client/local/request.h"

#include <gtest/gtest.h>

#include <chrono>

#include "client/local/body_reader.h"
#include "client/local/scripted_client_test.h"
#include "client/local/scripted_conn.h"
#include "harness/result_matchers.h"

namespace local {
namespace {

using namespace std::chrono_literals;

using RequestTest = ScriptedClientTest;

TEST(ErrorMessageFromBodyTest, PrefersANonEmptyErrorMember) {
  struct Case {
    std::string body;
    std::string want;
  };
  // The member is found in any letter case and kept untrimmed; the fallback, the whole body, is
  // trimmed. The fallback also covers an empty member, a number, and text after the object, which
  // makes the body as a whole no valid JSON.
  Case cases[] = {
      {R"({"error":"not an admin"})", "not an admin"},
      {R"({"Error":"any case"})", "any case"},
      {R"( {"ERROR":"upper","other":[1,2]} )", "upper"},
      {R"({"error":"  kept as sent  "})", "  kept as sent  "},
      {R"({"error":""})", R"({"error":"")"
                          "}"},
      {R"({"error":5})", R"({"error":5})"},
      {R"({"error":"x"} trailing)", R"({"error":"x"} trailing)"},
      {"\"just text\"", "\"just text\""},
      {"null", "null"},
      {" \t plain text\r\n", "plain text"},
      {"\u00a0\u2003 wide spaces \u3000\n", "wide spaces"},
      {"", ""},
      {" \n ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(errorMessageFromBody(c.body), c.want);
  }
}

TEST(BestErrorTest, ErrorMemberReplacesTheWholeText) {
  // Without a usable member the error passes through unchanged. Plain text such as boom does not
  // replace it, unlike in errorMessageFromBody, where the body itself is the message.
  base::Error plain("500 Internal Server Error: body");
  EXPECT_EQ(bestError(plain, R"({"error":"boom"})").Message(), "boom");
  EXPECT_EQ(bestError(plain, R"({"error":""})").Message(), plain.Message());
  EXPECT_EQ(bestError(plain, "boom").Message(), plain.Message());
}

// AppendText fails on each call, so a record with such a field cannot be encoded and jsonBody
// holds an error.
struct Unencodable {
  base::Result<void> AppendText(std::string&) const { return base::Error("cannot encode this"); }
  base::Result<void> UnmarshalText(std::string_view) { return {}; }
  friend bool operator==(const Unencodable&, const Unencodable&) = default;
};

struct BadRecord {
  Unencodable Value;
  static const json::FieldTable<BadRecord>& JSONFields() {
    static const json::FieldTable<BadRecord> table("local.BadRecord", {json::Field<&BadRecord::Value>("Value")});
    return table;
  }
};

TEST(JSONBodyTest, YieldsTheEncodingAndThenNothing) {
  ipn::Options options;
  options.AuthKey = "k<";
  jsonReader r = jsonBody(options);
  EXPECT_EQ(r.EncodingError(), nullptr);
  std::string got;
  uint8_t buf[5];
  while (true) {
    auto n = r.Read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().Message();
    if (*n == 0) break;
    got.append(reinterpret_cast<char*>(buf), *n);
  }
  EXPECT_EQ(got, R"({"FrontendLogID":"","UpdatePrefs":null,"AuthKey":"k\u003c"})");
  EXPECT_EQ(*r.Read(buf), 0u);
}

TEST(JSONBodyTest, EncodingErrorIsWhatEveryReadGives) {
  jsonReader r = jsonBody(BadRecord{});
  ASSERT_NE(r.EncodingError(), nullptr);
  EXPECT_EQ(r.EncodingError()->Message(), "json: error calling MarshalText: cannot encode this");
  uint8_t buf[8];
  for (int i = 0; i < 2; ++i) {
    auto n = r.Read(buf);
    EXPECT_THAT(n, harness::FailedWithMessage("json: error calling MarshalText: cannot encode this"));
  }
}

TEST_F(RequestTest, EncodingErrorSendsNothing) {
  dialer.Add({HTTPReply("200 OK", "{}")});
  auto body = send(client, Soon(), "POST", "/localapi/v0/start", 204, jsonBody(BadRecord{}));
  EXPECT_THAT(body, harness::FailedWithMessage("json: error calling MarshalText: cannot encode this"));
  EXPECT_EQ(dialer.Dials(), 0u);
}

TEST(DecodeJSONTest, NamesTheTargetTypeAndKeepsTheDecoderError) {
  struct Case {
    std::string_view body;
    // A plain function pointer: the lambdas below capture nothing and convert to it. Each drops
    // the decoded value, so that four target types fit in one table.
    base::Result<void> (*decode)(std::string_view);
    std::string_view type;
  };
  auto status = [](std::string_view b) -> base::Result<void> {
    TRY(decodeJSON<ipnstate::Status>(b));
    return {};
  };
  auto prefs = [](std::string_view b) -> base::Result<void> {
    TRY(decodeJSON<ipn::Prefs>(b));
    return {};
  };
  auto profile = [](std::string_view b) -> base::Result<void> {
    TRY(decodeJSON<ipn::LoginProfile>(b));
    return {};
  };
  auto list = [](std::string_view b) -> base::Result<void> {
    TRY(decodeJSON<std::vector<ipn::LoginProfile>>(b));
    return {};
  };
  // Besides malformed text, the rows hold valid JSON of the wrong shape, two values in a row, null
  // for the two reference targets, and an empty body.
  Case cases[] = {
      {"not json", status, "*ipnstate.Status"}, {"null", status, "*ipnstate.Status"},
      {"{} {}", status, "*ipnstate.Status"},    {"[]", prefs, "*ipn.Prefs"},
      {" null ", prefs, "*ipn.Prefs"},          {"{\"ID\":5}", profile, "ipn.LoginProfile"},
      {"{}", list, "[]ipn.LoginProfile"},       {"", list, "[]ipn.LoginProfile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = c.decode(c.body);
    ASSERT_FALSE(r.has_value());
    std::string prefix = "failed to unmarshal JSON into " + std::string(c.type) + ": ";
    ASSERT_TRUE(r.error().Message().starts_with(prefix)) << r.error().Message();
    ASSERT_NE(r.error().Cause(), nullptr);
    // The message is the prefix and the cause's message, with nothing added or lost between them.
    EXPECT_EQ(prefix + r.error().Cause()->Message(), r.error().Message());
    EXPECT_FALSE(r.error().Cause()->Message().empty());
  }
}

TEST(DecodeJSONTest, NullIsRefusedForReferenceTargetsOnly) {
  EXPECT_EQ(decodeJSON<ipnstate::Status>("null").error().Message(),
            "failed to unmarshal JSON into *ipnstate.Status: json: cannot decode null into "
            "*ipnstate.Status");
  EXPECT_EQ(decodeJSON<ipn::Prefs>("null").error().Message(),
            "failed to unmarshal JSON into *ipn.Prefs: json: cannot decode null into "
            "*ipn.Prefs");
  // For the other two targets null is a value: a default profile and an empty list.
  auto profile = decodeJSON<ipn::LoginProfile>("null");
  ASSERT_TRUE(profile.has_value()) << profile.error().Message();
  EXPECT_EQ(*profile, ipn::LoginProfile{});
  auto list = decodeJSON<std::vector<ipn::LoginProfile>>(" null\n");
  ASSERT_TRUE(list.has_value()) << list.error().Message();
  EXPECT_TRUE(list->empty());
}

TEST(DecodeJSONTest, DecodesWithWhiteSpaceAndUnknownMembers) {
  auto status = decodeJSON<ipnstate::Status>("\n " + std::string(kStatusJSON) + " \n");
  ASSERT_TRUE(status.has_value()) << status.error().Message();
  EXPECT_EQ(status->BackendState, "Running");
  // The nested value under an unknown name has to be skipped whole for the object to decode.
  auto prefs = decodeJSON<ipn::Prefs>(R"({"WantRunning":true,"NoSuchField":{"a":[1]}})");
  ASSERT_TRUE(prefs.has_value()) << prefs.error().Message();
  EXPECT_TRUE(prefs->WantRunning);
}

// One row of the failure table: a reply to GET /localapi/v0/status and the
// error that send gives for it.
struct FailureCase {
  std::string name;
  std::string reply;
  std::string want;
  // Compared by address in the test, to choose between the two kinds of check.
  const base::ErrorIdentity* identity;
  int http_status;  // for kHTTPStatusError
};

TEST_F(RequestTest, FailureReplies) {
  // 403 and 412 give their prefix and the message alone; other statuses give the status, a colon
  // and the body, unless an "error" member replaces it all. 204 is a failure here because 200 is
  // wanted. A status line without a reason phrase gives "503" with no trailing space, and an empty
  // body still leaves the colon and the space.
  FailureCase cases[] = {
      {"403 JSON", HTTPReply("403 Forbidden", R"({"error":"not an admin"})"), "Access denied: not an admin",
       &kAccessDeniedError, 0},
      {"403 JSON any case", HTTPReply("403 Forbidden", R"({"Error":"nope"})"), "Access denied: nope",
       &kAccessDeniedError, 0},
      {"403 plain", HTTPReply("403 Forbidden", "  no access for you \n"), "Access denied: no access for you",
       &kAccessDeniedError, 0},
      {"403 empty error member", HTTPReply("403 Forbidden", R"({"error":""})"), R"(Access denied: {"error":""})",
       &kAccessDeniedError, 0},
      {"412 JSON", HTTPReply("412 Precondition Failed", R"({"error":"profile mismatch"})"),
       "Preconditions failed: profile mismatch", &kPreconditionsFailedError, 0},
      {"412 plain", HTTPReply("412 Precondition Failed", "\tstale\t"), "Preconditions failed: stale",
       &kPreconditionsFailedError, 0},
      {"500 empty error member", HTTPReply("500 Internal Server Error", " {\"error\":\"\"} \n"),
       R"(500 Internal Server Error: {"error":""})", &kHTTPStatusError, 500},
      {"500 error member", HTTPReply("500 Internal Server Error", R"({"error":"engine broke"})"), "engine broke",
       &kHTTPStatusError, 500},
      {"500 plain", HTTPReply("500 Internal Server Error", "  oops\n"), "500 Internal Server Error: oops",
       &kHTTPStatusError, 500},
      {"404 empty", HTTPReply("404 Not Found", ""), "404 Not Found: ", &kHTTPStatusError, 404},
      {"204 unexpected", HTTPReply("204 No Content", ""), "204 No Content: ", &kHTTPStatusError, 204},
      {"no reason phrase", "HTTP/1.1 503 \r\nContent-Length: 4\r\n\r\nbusy", "503: busy", &kHTTPStatusError, 503},
      {"unknown status", HTTPReply("599 Odd Thing", "x"), "599 Odd Thing: x", &kHTTPStatusError, 599},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDialer d;
    d.Add({c.reply});
    Client cl;
    cl.Dial = d.Func();
    auto body = send(cl, Soon(), "GET", "/localapi/v0/status", 200, std::nullopt);
    ASSERT_THAT(body, harness::FailedWith(*c.identity, c.want));
    if (c.identity == &kHTTPStatusError) {
      auto* detail = body.error().As<HTTPStatusDetail>();
      ASSERT_NE(detail, nullptr);
      EXPECT_EQ(detail->HTTPStatus, c.http_status);
    } else {
      // Unwrapping gives the message alone.
      ASSERT_NE(body.error().Cause(), nullptr);
      // The wanted cause is what follows the first ": " of the text. In "Access denied: not an
      // admin" that is found at 13, so the cause starts at 15.
      EXPECT_EQ(body.error().Cause()->Message(), c.want.substr(c.want.find(": ") + 2));
      EXPECT_FALSE(body.error().Is(kHTTPStatusError));
    }
  }
}

TEST_F(RequestTest, StatusErrorCarriesTheReplyHeaders) {
  dialer.Add({HTTPReply("409 Conflict", "busy", "X-Reason: locked\r\nx-reason: twice\r\n")});
  auto body = send(client, Soon(), "GET", "/localapi/v0/prefs", 200, std::nullopt);
  ASSERT_FALSE(body.has_value());
  auto* detail = body.error().As<HTTPStatusDetail>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->HTTPStatus, 409);
  // Both header lines are kept as separate entries, and lookup ignores case. The 4 below is the
  // length of "busy".
  EXPECT_EQ(detail->Headers.count("X-REASON"), 2u);
  EXPECT_EQ(detail->Headers.find("content-length")->second, "4");
}

TEST_F(RequestTest, AccessDeniedEvenWhenTheBodyBreaksOff) {
  // The body ends early: what arrived is the message.
  dialer.Add({"HTTP/1.1 403 Forbidden\r\nContent-Length: 100\r\n\r\n  cut off"});
  auto body = send(client, Soon(), "GET", "/localapi/v0/status", 200, std::nullopt);
  // Nine of the announced 100 bytes arrive, and they are trimmed as a complete body would be.
  EXPECT_THAT(body, harness::FailedWith(kAccessDeniedError, "Access denied: cut off"));
}

TEST_F(RequestTest, ExpectedStatusGivesTheWholeBody) {
  auto server = dialer.Add({HTTPReply("201 Created", "  spaced body \n")});
  // The request body goes out as given, with its length of 3. The reply comes back with its white
  // space, since trimming is for error texts.
  auto body = send(client, Soon(), "PUT", "/localapi/v0/x?y=1", 201, jsonReader(std::string("[1]")));
  ASSERT_TRUE(body.has_value()) << body.error().Message();
  EXPECT_EQ(*body, "  spaced body \n");
  ASSERT_EQ(server->requests.size(), 1u);
  EXPECT_EQ(server->requests[0],
            "PUT /localapi/v0/x?y=1 HTTP/1.1\r\nHost: local-tailscaled.sock\r\nTailscale-Cap: 142\r\n"
            "Content-Length: 3\r\n\r\n[1]");
}

TEST_F(RequestTest, BodyOverTheLimitFails) {
  std::string big(kMaxBodyBytes + 1, 'x');
  dialer.Add({HTTPReply("200 OK", big)});
  big = {};
  // 64 MiB pass through the scripted connection first; on a busy machine that
  // alone can take longer than the usual deadline.
  auto body =
      send(client, base::Deadline::After(std::chrono::seconds(120)), "GET", "/localapi/v0/status", 200, std::nullopt);
  EXPECT_THAT(body, harness::FailedWithMessage("reply body is larger than 67108864 bytes"));
}

TEST(ReadBodyIntoTest, StopsAtTheLimit) {
  for (size_t size : {0, 9, 10, 11}) {
    SCOPED_TRACE(size);
    Response resp;
    resp.body_ = BodyFromString(std::string(size, 'a'));
    std::string out = "prefix";
    auto r = ReadBodyInto(resp, out, 10);
    if (size <= 10) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(out, "prefix" + std::string(size, 'a'));
    } else {
      EXPECT_THAT(r, harness::FailedWithMessage("reply body is larger than 10 bytes"));
    }
  }
}

TEST(DialPipeTest, OnlyTheConnectionAddressIsAccepted) {
  for (std::string_view address :
       {"example.com:80", "local-tailscaled.sock:443", "local-tailscaled.sock", "\"odd\"\n:80"}) {
    SCOPED_TRACE(address);
    auto conn = dialPipe("", Soon(), "tcp", address);
    EXPECT_THAT(conn, harness::FailedWithMessage("unexpected URL address " + base::Quote(address)));
  }
  EXPECT_EQ(base::Quote("\"odd\"\n:80"), R"("\"odd\"\n:80")");
}

}  // namespace
}  // namespace local
