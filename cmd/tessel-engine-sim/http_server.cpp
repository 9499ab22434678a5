// The simulator's only translation unit with Boost.Beast.

#include "cmd/tessel-engine-sim/http_server.h"

#include <array>
#include <chrono>
#include <optional>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http.hpp>

#include "base/deadline.h"
#include "base/encoding.h"
#include "base/format.h"

namespace enginesim {

namespace http = boost::beast::http;

namespace {

constexpr size_t kBodyLimit = 1 << 20;
constexpr auto kWriteLimit = std::chrono::seconds(30);
// What a truncated reply claims beyond the bytes it sends.
constexpr size_t kTruncatedShortfall = 64;

const base::ErrorIdentity kBadRequest{"bad request"};

using parsedRequest = http::request<http::string_body>;

base::Result<void> writeText(safesocket::Conn& conn, std::string_view text) {
  return conn.Write(base::AsBytes(text), base::Deadline::After(kWriteLimit));
}

// The next request, or nothing when the client closed between requests.
// `pending` carries bytes read past the end of one request into the next.
base::Result<std::optional<parsedRequest>> readRequest(safesocket::Conn& conn, std::string& pending) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(kBodyLimit);
  parser.eager(true);
  std::array<uint8_t, 16 * 1024> buf;
  for (;;) {
    if (!pending.empty()) {
      boost::beast::error_code ec;
      size_t used = parser.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      pending.erase(0, used);
      if (ec && ec != http::error::need_more) {
        return base::Error(base::Format("malformed request: %s", ec.message()), kBadRequest);
      }
      if (parser.is_done()) return std::optional<parsedRequest>(parser.release());
      if (!ec && used > 0) continue;
    }
    size_t n = TRY(conn.Read(buf, base::Deadline::Never()));
    if (n == 0) {
      if (pending.empty() && !parser.got_some()) return std::optional<parsedRequest>();
      return base::Error("connection closed inside a request");
    }
    pending.append(reinterpret_cast<const char*>(buf.data()), n);
  }
}

bool hasNoBody(int status) { return status < 200 || status == 204 || status == 304; }

base::Result<std::string> serialize(const Outcome& out, bool keep_alive) {
  http::response<http::string_body> res;
  res.version(11);
  res.result(static_cast<unsigned>(out.reply.status));
  if (!out.reply.content_type.empty()) res.set(http::field::content_type, out.reply.content_type);
  res.body() = out.reply.body;
  if (out.delivery == Delivery::kTruncated) {
    res.content_length(out.reply.body.size() + kTruncatedShortfall);
  } else if (!hasNoBody(out.reply.status)) {
    res.content_length(out.reply.body.size());
  }
  res.keep_alive(keep_alive);

  http::response_serializer<http::string_body> sr(res);
  std::string wire;
  boost::beast::error_code ec;
  while (!sr.is_done()) {
    sr.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      size_t n = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        wire.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      sr.consume(n);
    });
    if (ec) return base::Errorf("serialize reply: %s", ec.message());
  }
  return wire;
}

}  // namespace

base::Result<void> ServeHTTP(safesocket::Conn& conn, const RequestHandler& handler) {
  std::string pending;
  for (;;) {
    auto req = readRequest(conn, pending);
    if (!req) {
      if (req.error().Is(kBadRequest)) {
        Outcome bad;
        bad.reply = {400, "text/plain; charset=utf-8", req.error().Message()};
        auto wire = serialize(bad, false);
        if (wire) (void)writeText(conn, *wire);
      }
      return std::move(req).error();
    }
    if (!req->has_value()) return {};
    parsedRequest& r = **req;

    IncomingRequest in;
    in.method = std::string(r.method_string());
    in.target = std::string(r.target());
    for (const auto& field : r) in.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    in.body = std::move(r.body());

    Outcome out = handler(in);
    if (out.delivery == Delivery::kDropped) return {};
    bool keep_alive = r.keep_alive() && out.delivery == Delivery::kWhole;
    std::string wire = TRY(serialize(out, keep_alive));
    TRY(writeText(conn, wire));
    if (!keep_alive) return {};
  }
}

}  // namespace enginesim
