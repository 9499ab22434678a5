#pragma once

// For tests and fuzzing: an in-memory connection to a scripted server that
// records each request written to it and answers it with the next reply.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/local/local.h"
#include "safesocket/conn.h"

namespace local {

struct ScriptedServer {
  // Reply i becomes readable once request i has been written whole.
  std::vector<std::string> replies;
  // At most this many bytes per read.
  size_t read_chunk = SIZE_MAX;
  // What a read finds when no reply is waiting: the end of the stream, a
  // server that never answers (the read fails as its deadline would), or a
  // broken connection.
  enum class AtEnd { kEOF, kSilence, kReset } at_end = AtEnd::kEOF;

  // What the client did.
  std::vector<std::string> requests;
  bool closed = false;
};

class ScriptedConn : public safesocket::Conn {
 public:
  explicit ScriptedConn(std::shared_ptr<ScriptedServer> server) : server_(std::move(server)) {}

  base::Result<size_t> Read(std::span<uint8_t> buf, base::Deadline deadline) override {
    if (server_->closed) return base::Error("read: use of closed connection");
    if (deadline.Expired()) return base::DeadlineExceededError();
    if (out_pos_ == outbox_.size()) {
      switch (server_->at_end) {
        case ScriptedServer::AtEnd::kEOF: return size_t{0};
        case ScriptedServer::AtEnd::kSilence: return base::DeadlineExceededError();
        case ScriptedServer::AtEnd::kReset: return base::Error("read: connection reset by peer");
      }
    }
    size_t n = std::min({buf.size(), server_->read_chunk, outbox_.size() - out_pos_});
    std::memcpy(buf.data(), outbox_.data() + out_pos_, n);
    out_pos_ += n;
    return n;
  }

  base::Result<void> Write(std::span<const uint8_t> data, base::Deadline deadline) override {
    if (server_->closed) return base::Error("write: use of closed connection");
    if (deadline.Expired()) return base::DeadlineExceededError();
    inbox_.append(reinterpret_cast<const char*>(data.data()), data.size());
    while (size_t n = CompleteRequestSize()) {
      server_->requests.push_back(inbox_.substr(0, n));
      inbox_.erase(0, n);
      if (next_reply_ < server_->replies.size()) {
        outbox_.erase(0, out_pos_);
        out_pos_ = 0;
        outbox_ += server_->replies[next_reply_++];
      }
    }
    return {};
  }

  void Close() override { server_->closed = true; }

 private:
  // The size of the whole request at the start of the inbox, or 0.
  size_t CompleteRequestSize() const {
    size_t head_end = inbox_.find("\r\n\r\n");
    if (head_end == std::string::npos) return 0;
    std::string head = inbox_.substr(0, head_end);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t body = 0;
    if (size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
      body = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    }
    size_t total = head_end + 4 + body;
    return inbox_.size() >= total ? total : 0;
  }

  std::shared_ptr<ScriptedServer> server_;
  std::string inbox_;
  std::string outbox_;
  size_t out_pos_ = 0;  // what was read of the outbox
  size_t next_reply_ = 0;
};

// A Dial function that connects to the added servers in turn, one per
// connection, and fails once they are used up.
class ScriptedDialer {
 public:
  std::shared_ptr<ScriptedServer> Add(std::vector<std::string> replies) {
    auto server = std::make_shared<ScriptedServer>();
    server->replies = std::move(replies);
    std::lock_guard lock(mu_);
    servers_.push_back(server);
    return server;
  }

  DialFunc Func() {
    return [this](base::Deadline, std::string_view,
                  std::string_view address) -> base::Result<std::unique_ptr<safesocket::Conn>> {
      std::lock_guard lock(mu_);
      addresses_.emplace_back(address);
      if (dials_ >= servers_.size()) return base::Error("no server left to dial");
      return std::unique_ptr<safesocket::Conn>(std::make_unique<ScriptedConn>(servers_[dials_++]));
    };
  }

  size_t Dials() const {
    std::lock_guard lock(mu_);
    return dials_;
  }
  std::vector<std::string> Addresses() const {
    std::lock_guard lock(mu_);
    return addresses_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<ScriptedServer>> servers_;
  std::vector<std::string> addresses_;
  size_t dials_ = 0;
};

// A whole reply with a Content-Length header; `headers` are extra lines, each
// ending in CRLF.
inline std::string HTTPReply(std::string_view status_line, std::string_view body, std::string_view headers = "") {
  return "HTTP/1.1 " + std::string(status_line) + "\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace local
