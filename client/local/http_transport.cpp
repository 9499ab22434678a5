// The only place on the client side where Boost.Beast is used: it serialises
// requests and parses replies; this file owns connections and deadlines.

#include "client/local/http_transport.h"

#include <array>
#include <exception>
#include <mutex>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/encoding.h"
#include "base/format.h"
#include "client/local/body_reader.h"

namespace local {

namespace http = boost::beast::http;

struct HTTPTransport::Pool {
  static constexpr size_t kMaxIdle = 2;

  DialFunc dial;
  std::mutex mu;
  std::vector<std::unique_ptr<safesocket::Conn>> idle;

  std::unique_ptr<safesocket::Conn> Take() {
    std::lock_guard lock(mu);
    if (idle.empty()) return nullptr;
    auto conn = std::move(idle.back());
    idle.pop_back();
    return conn;
  }

  void Put(std::unique_ptr<safesocket::Conn> conn) {
    std::unique_lock lock(mu);
    if (idle.size() < kMaxIdle) {
      idle.push_back(std::move(conn));
      return;
    }
    lock.unlock();
    conn->Close();
  }
};

namespace {

using responseParser = http::response_parser<http::buffer_body>;
using Pool = HTTPTransport::Pool;

constexpr uint32_t kHeaderLimit = 1 << 20;
// Unparsed bytes beyond this mean a header or chunk line that never ends.
constexpr size_t kMaxPending = kHeaderLimit + (64 << 10);
// Body reads fill the heap chunk of the connection; the header read uses a
// small stack buffer, since every stack page a short run touches costs a fault.
constexpr size_t kReadChunk = 16 << 10;
constexpr size_t kHeaderReadChunk = 4 << 10;
constexpr int kMaxInformational = 5;

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

bool isTokenChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool validToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(c); });
}

bool validFieldValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

bool validTarget(std::string_view s) {
  return s.starts_with('/') && std::none_of(s.begin(), s.end(), [](char ch) {
           auto c = static_cast<unsigned char>(ch);
           return c <= 0x20 || c == 0x7f;
         });
}

// Headers that the transport writes itself.
bool transportHeader(std::string_view name) {
  for (std::string_view own : {"Host", "Content-Length", "Transfer-Encoding", "Trailer"}) {
    if (equalFold(name, own)) return true;
  }
  return false;
}

base::Result<void> checkRequest(const Request& req) {
  if (!validToken(req.Method)) return base::Errorf("invalid method %q", req.Method);
  if (!validTarget(req.Path)) return base::Errorf("invalid request path %q", req.Path);
  for (const auto& [name, value] : req.Headers) {
    if (!validToken(name)) return base::Errorf("invalid header field name %q", name);
    if (!validFieldValue(value)) return base::Errorf("invalid header field value for %q", name);
  }
  return {};
}

bool asksToClose(const Request& req) {
  auto [begin, end] = req.Headers.equal_range("Connection");
  return std::any_of(begin, end, [](const auto& h) { return equalFold(h.second, "close"); });
}

// Requests that may be sent again when a kept connection turned out closed.
bool idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

base::Result<std::string> serialize(const Request& req) {
  http::request<http::string_body> msg;
  if (http::verb v = http::string_to_verb(req.Method); v != http::verb::unknown) {
    msg.method(v);
  } else {
    msg.method_string(req.Method);
  }
  msg.target(req.Path);
  msg.version(11);
  msg.set(http::field::host, kPseudoHost);
  for (const auto& [name, value] : req.Headers) {
    if (!transportHeader(name)) msg.insert(name, value);
  }
  if (req.Body.has_value()) {
    msg.body() = *req.Body;
    msg.content_length(req.Body->size());
  } else if (req.Method == "POST" || req.Method == "PUT" || req.Method == "PATCH") {
    msg.content_length(0);
  }
  http::request_serializer<http::string_body> sr(msg);
  std::string out;
  boost::system::error_code ec;
  while (!sr.is_done()) {
    sr.next(ec, [&](boost::system::error_code&, const auto& buffers) {
      size_t n = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        out.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      sr.consume(n);
    });
    if (ec) return base::Errorf("writing request: %s", ec.message());
  }
  return out;
}

std::unique_ptr<responseParser> newParser(const Request& req) {
  auto parser = std::make_unique<responseParser>();
  parser->header_limit(kHeaderLimit);
  // Whole-body reads apply their own limit; a streamed body has none.
  parser->body_limit(boost::none);
  if (req.Method == "HEAD") parser->skip(true);
  return parser;
}

// The first line of a reply header, without its line end.
std::string statusLine(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// The reason phrase of a status line that parsed: "HTTP/1.1 404 Not Found".
std::string_view reasonPhrase(std::string_view status_line) {
  size_t space = status_line.find(' ');
  if (space == std::string_view::npos || space + 5 > status_line.size()) return {};
  return status_line.substr(space + 5);
}

base::Error malformed(const boost::system::error_code& ec) {
  return base::Errorf("malformed HTTP reply: %s", ec.message());
}

// The body of a reply, read from its connection as the caller asks for it.
class connBody final : public Response::BodyReader {
 public:
  connBody(std::shared_ptr<Pool> pool, std::unique_ptr<safesocket::Conn> conn, std::unique_ptr<responseParser> parser,
           std::string pending, base::Deadline deadline, const Request& req)
      : pool_(std::move(pool)),
        conn_(std::move(conn)),
        parser_(std::move(parser)),
        pending_(std::move(pending)),
        deadline_(deadline),
        method_(req.Method),
        path_(req.Path),
        reusable_(!asksToClose(req)) {
    if (parser_->is_done()) release();
  }
  ~connBody() override { Close(); }

  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (closed_) return base::Error("read on closed response body");
    if (failure_.has_value()) return *failure_;
    if (buf.empty()) return size_t{0};
    try {
      while (!parser_->is_done()) {
        auto& body = parser_->get().body();
        body.data = buf.data();
        body.size = buf.size();
        boost::system::error_code ec = http::error::need_more;
        size_t used = 0;
        if (!pending_.empty()) {
          ec = {};
          used = parser_->put(boost::asio::buffer(pending_), ec);
          pending_.erase(0, used);
        }
        size_t written = buf.size() - body.size;
        if (ec == http::error::need_buffer) ec = {};
        if (parser_->is_done()) {
          release();
          return written;
        }
        if (written > 0) return written;
        if (ec && ec != http::error::need_more) return fail(malformed(ec));
        if (!ec && used > 0) continue;
        if (pending_.size() > kMaxPending) return fail(base::Error("malformed HTTP reply: chunk header too long"));
        auto n = conn_->Read(chunk_, deadline_);
        if (!n.has_value()) return fail(std::move(n).error());
        if (*n == 0) {
          parser_->put_eof(ec);
          if (ec) return fail(base::Error("unexpected EOF"));
          continue;
        }
        pending_.append(reinterpret_cast<const char*>(chunk_.data()), *n);
      }
    } catch (const std::exception& e) {
      return fail(base::Errorf("reading reply body: %s", e.what()));
    }
    release();
    return size_t{0};
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    // A body read to its end leaves the connection fit for the next request;
    // one given up half-way does not.
    if (parser_->is_done() && !failure_.has_value()) {
      release();
    } else {
      drop();
    }
  }

 private:
  void release() {
    if (conn_ == nullptr) return;
    if (reusable_ && parser_->get().keep_alive() && !parser_->need_eof() && pending_.empty()) {
      pool_->Put(std::move(conn_));
    } else {
      drop();
    }
  }

  void drop() {
    if (conn_ != nullptr) conn_->Close();
    conn_.reset();
  }

  base::Error fail(base::Error cause) {
    failure_ = urlError(method_, path_, std::move(cause));
    drop();
    return *failure_;
  }

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<safesocket::Conn> conn_;
  std::unique_ptr<responseParser> parser_;
  std::string pending_;
  base::Deadline deadline_;
  std::string method_;
  std::string path_;
  bool reusable_;
  bool closed_ = false;
  std::optional<base::Error> failure_;
  std::array<uint8_t, kReadChunk> chunk_;
};

// What went wrong in one exchange, for deciding whether to try again.
struct exchangeTrace {
  bool write_failed = false;
  size_t received = 0;
};

// Writes the request on `conn` and reads the reply's header.
base::Result<Response> exchange(const std::shared_ptr<Pool>& pool, std::unique_ptr<safesocket::Conn> conn,
                                const std::string& wire, const Request& req, base::Deadline deadline,
                                exchangeTrace& trace) {
  if (auto w = conn->Write(base::AsBytes(wire), deadline); !w.has_value()) {
    trace.write_failed = true;
    conn->Close();
    return std::move(w).error();
  }
  auto fail = [&](base::Error err) {
    conn->Close();
    return err;
  };
  std::unique_ptr<responseParser> parser = newParser(req);
  std::string pending;
  std::array<uint8_t, kHeaderReadChunk> chunk;
  int informational = 0;
  std::string status_line;
  while (true) {
    boost::system::error_code ec = http::error::need_more;
    size_t used = 0;
    if (!pending.empty()) {
      ec = {};
      used = parser->put(boost::asio::buffer(pending), ec);
      // The whole header is parsed in one go, so these are its bytes.
      if (parser->is_header_done()) status_line = statusLine(std::string_view(pending).substr(0, used));
      pending.erase(0, used);
    }
    if (parser->is_header_done()) {
      unsigned code = parser->get().result_int();
      if (code < 100 || code >= 200 || code == 101) break;
      // An informational reply comes before the real one.
      if (++informational > kMaxInformational) return fail(base::Error("too many informational replies"));
      parser = newParser(req);
      continue;
    }
    if (ec && ec != http::error::need_more) return fail(malformed(ec));
    if (!ec && used > 0) continue;
    if (pending.size() > kMaxPending) return fail(base::Error("malformed HTTP reply: header too long"));
    auto n = conn->Read(chunk, deadline);
    if (!n.has_value()) return fail(std::move(n).error());
    if (*n == 0) return fail(base::Error(trace.received == 0 ? "EOF" : "unexpected EOF"));
    trace.received += *n;
    pending.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }

  const auto& head = parser->get();
  Response resp;
  resp.StatusCode = static_cast<int>(head.result_int());
  // As sent: Beast would put a standard phrase in place of a missing one.
  resp.Status = std::to_string(resp.StatusCode);
  if (std::string_view reason = reasonPhrase(status_line); !reason.empty()) {
    resp.Status += ' ';
    resp.Status += reason;
  }
  for (const auto& field : head) {
    resp.Headers.emplace(std::string(field.name_string()), std::string(field.value()));
  }
  resp.body_ = std::make_unique<connBody>(pool, std::move(conn), std::move(parser), std::move(pending), deadline, req);
  return resp;
}

}  // namespace

std::string requestURL(std::string_view path) { return "http://" + std::string(kPseudoHost) + std::string(path); }

base::Error urlError(std::string_view method, std::string_view path, base::Error cause) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) op[i] = lowerASCII(op[i]);
  return base::Errorf("%s %q: %w", op, requestURL(path), cause);
}

HTTPTransport::HTTPTransport(DialFunc dial) : pool_(std::make_shared<Pool>()) { pool_->dial = std::move(dial); }

HTTPTransport::~HTTPTransport() {
  std::lock_guard lock(pool_->mu);
  for (auto& conn : pool_->idle) conn->Close();
  pool_->idle.clear();
}

base::Result<Response> HTTPTransport::RoundTrip(const Request& req, base::Deadline deadline) {
  try {
    TRY(checkRequest(req));
    std::string wire = TRY(serialize(req));
    while (true) {
      std::unique_ptr<safesocket::Conn> conn = pool_->Take();
      bool reused = conn != nullptr;
      if (!reused) conn = TRY(pool_->dial(deadline, "tcp", kConnectAddress));
      exchangeTrace trace;
      auto resp = exchange(pool_, std::move(conn), wire, req, deadline, trace);
      if (resp.has_value()) return resp;
      // A kept connection that the server had closed meanwhile: nothing of
      // the reply came, so the request may go again on a fresh connection.
      bool stale = reused && trace.received == 0 && !resp.error().Is(base::kDeadlineExceeded);
      if (stale && (trace.write_failed || idempotent(req.Method))) continue;
      return resp;
    }
  } catch (const std::exception& e) {
    return base::Errorf("sending request: %s", e.what());
  }
}

}  // namespace local
