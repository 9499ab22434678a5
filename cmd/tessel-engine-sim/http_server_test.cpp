#include "cmd/tessel-engine-sim/http_server.h"

#include <gtest/gtest.h>

#include <cstring>

#include "harness/result_matchers.h"

namespace enginesim {
namespace {

// Hands out the given chunks, one per Read, then the end of the stream.
class ScriptedConn : public safesocket::Conn {
 public:
  explicit ScriptedConn(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  base::Result<size_t> Read(std::span<uint8_t> buf, base::Deadline) override {
    if (next_ == chunks_.size()) return size_t{0};
    std::string& c = chunks_[next_];
    size_t n = std::min(buf.size(), c.size());
    std::memcpy(buf.data(), c.data(), n);
    c.erase(0, n);
    if (c.empty()) ++next_;
    return n;
  }
  base::Result<void> Write(std::span<const uint8_t> data, base::Deadline) override {
    written.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }
  void Close() override {}

  std::string written;

 private:
  std::vector<std::string> chunks_;
  size_t next_ = 0;
};

class ServeHTTPTest : public ::testing::Test {
 protected:
  RequestHandler Handler() {
    return [this](const IncomingRequest& r) {
      seen.push_back(r);
      Outcome o = next;
      if (o.reply.body.empty() && o.reply.status == 200) {
        o.reply.content_type = "text/plain";
        o.reply.body = r.method + " " + r.target + " " + r.body;
      }
      return o;
    };
  }
  std::vector<IncomingRequest> seen;
  Outcome next;
};

TEST_F(ServeHTTPTest, AnswersKeptAliveRequestsSplitAnyhow) {
  ScriptedConn conn({
      "GET /a HTTP/1.1\r\nHost: h\r\nTailscale-Cap: 142\r\n\r\nPATCH /b?x=1 HTTP/1.1\r\nHost: h\r\nContent-Le",
      "ngth: 5\r\n\r\nhel",
      "lo",
      "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
  });
  ASSERT_TRUE(ServeHTTP(conn, Handler()).has_value());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/a");
  EXPECT_EQ(seen[0].headers, (std::vector<RecordedHeader>{{"Host", "h"}, {"Tailscale-Cap", "142"}}));
  EXPECT_EQ(seen[1].target, "/b?x=1");
  EXPECT_EQ(seen[1].body, "hello");
  EXPECT_EQ(seen[2].body, "abc");
  EXPECT_EQ(conn.written,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\nGET /a "
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n\r\nPATCH /b?x=1 hello"
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nPOST /c abc");
}

TEST_F(ServeHTTPTest, ConnectionCloseEndsAfterTheReply) {
  ScriptedConn conn({"GET /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n"});
  ASSERT_TRUE(ServeHTTP(conn, Handler()).has_value());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(conn.written,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\nConnection: close\r\n\r\nGET /a ");
}

TEST_F(ServeHTTPTest, NoContentHasNoLength) {
  next.reply = {204, "", ""};
  ScriptedConn conn({"POST /start HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"});
  ASSERT_TRUE(ServeHTTP(conn, Handler()).has_value());
  EXPECT_EQ(conn.written, "HTTP/1.1 204 No Content\r\n\r\n");
}

TEST_F(ServeHTTPTest, ErrorStatusesKeepTheirBody) {
  next.reply = {403, "application/json", R"({"error":"denied"})"};
  ScriptedConn conn({"GET /a HTTP/1.1\r\nHost: h\r\n\r\n"});
  ASSERT_TRUE(ServeHTTP(conn, Handler()).has_value());
  EXPECT_EQ(conn.written,
            "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 18\r\n\r\n"
            R"({"error":"denied"})");
}

TEST_F(ServeHTTPTest, TruncatedReplyClaimsMoreAndEnds) {
  next.reply = {200, "application/json", "{}"};
  next.delivery = Delivery::kTruncated;
  ScriptedConn conn({"GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n"});
  ASSERT_TRUE(ServeHTTP(conn, Handler()).has_value());
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(conn.written,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 66\r\nConnection: close\r\n\r\n{}");
}

TEST_F(ServeHTTPTest, DroppedReplyWritesNothing) {
  next.delivery = Delivery::kDropped;
  ScriptedConn conn({"GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n"});
  ASSERT_TRUE(ServeHTTP(conn, Handler()).has_value());
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(conn.written, "");
}

TEST_F(ServeHTTPTest, MalformedRequestGets400) {
  ScriptedConn conn({"GARBAGE\r\n\r\n"});
  auto served = ServeHTTP(conn, Handler());
  EXPECT_THAT(served, harness::FailedWithMessage(::testing::StartsWith("malformed request: ")));
  EXPECT_TRUE(conn.written.starts_with("HTTP/1.1 400 Bad Request\r\n")) << conn.written;
  EXPECT_TRUE(seen.empty());
}

TEST_F(ServeHTTPTest, EndOfStreamInsideARequestIsAnError) {
  ScriptedConn conn({"GET /a HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc"});
  auto served = ServeHTTP(conn, Handler());
  EXPECT_THAT(served, harness::FailedWithMessage("connection closed inside a request"));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(conn.written, "");
}

TEST_F(ServeHTTPTest, CleanEndBetweenRequests) {
  ScriptedConn conn({});
  EXPECT_TRUE(ServeHTTP(conn, Handler()).has_value());
  EXPECT_EQ(conn.written, "");
}

}  // namespace
}  // namespace enginesim
