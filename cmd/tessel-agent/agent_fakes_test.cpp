/*
 * Plays scripted HTTP replies to a client over in-memory connections. Reply, ReplyRaw and Break
 * queue entries in one shared state; each connection that the client dials holds a pointer to that
 * state, stores its request there and takes the front entry on its first read. Replies are
 * therefore matched to connections by the order of their first reads, and no lock guards the
 * state.
 */
#include "cmd/tessel-agent/agent_fakes_test.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"

namespace agent {
namespace {

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 412: return "Precondition Failed";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// One connection: records what the client writes, and on the first read
// takes the next reply of the script.
class ScriptedConn : public safesocket::Conn {
 public:
  explicit ScriptedConn(std::shared_ptr<ScriptedEngine::State> state) : state_(std::move(state)) {}

  base::Result<size_t> Read(std::span<uint8_t> buf, base::Deadline) override {
    if (closed_) return base::Error("read on closed connection");
    // The first read marks the end of the request: bytes written after it are missing from the
    // record.
    if (!answered_) {
      answered_ = true;
      RecordedRequest req;
      req.raw = written_;
      req.line = written_.substr(0, written_.find("\r\n"));
      if (size_t end = written_.find("\r\n\r\n"); end != std::string::npos) req.body = written_.substr(end + 4);
      // Recorded before the script is checked, so a request without a reply still shows up in
      // requests().
      state_->requests.push_back(std::move(req));
      if (state_->replies.empty()) return base::Error("no reply scripted");
      std::optional<std::string> reply = std::move(state_->replies.front());
      state_->replies.pop_front();
      if (!reply) {
        // The flag outlives this read, so later reads on the connection fail as well.
        broken_ = true;
      } else {
        pending_ = std::move(*reply);
      }
    }
    if (broken_) return base::Error("connection reset by scripted engine");
    // A reply longer than the buffer goes out over several reads; once it is used up, n is 0, the
    // end of the stream.
    size_t n = std::min(buf.size(), pending_.size());
    std::memcpy(buf.data(), pending_.data(), n);
    pending_.erase(0, n);
    return n;
  }

  base::Result<void> Write(std::span<const uint8_t> data, base::Deadline) override {
    if (closed_) return base::Error("write on closed connection");
    written_.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }

  void Close() override { closed_ = true; }

 private:
  std::shared_ptr<ScriptedEngine::State> state_;
  std::string written_;
  std::string pending_;
  bool answered_ = false;
  bool broken_ = false;
  bool closed_ = false;
};

}  // namespace

void ScriptedEngine::Reply(int status, std::string body) {
  std::string reply = base::Format("HTTP/1.1 %d %s\r\n", status, reasonPhrase(status));
  reply += "Content-Type: application/json\r\n";
  reply += base::Format("Content-Length: %d\r\n", body.size());
  reply += "Connection: close\r\n\r\n";
  reply += body;
  state_->replies.emplace_back(std::move(reply));
}

void ScriptedEngine::ReplyRaw(std::string bytes) { state_->replies.emplace_back(std::move(bytes)); }

void ScriptedEngine::Break() { state_->replies.emplace_back(std::nullopt); }

void ScriptedEngine::Attach(local::Client& client) {
  // Captures the state rather than the engine, so the client may still dial after the engine
  // object is gone.
  client.Dial = [state = state_](base::Deadline, std::string_view,
                                 std::string_view) -> base::Result<std::unique_ptr<safesocket::Conn>> {
    return std::unique_ptr<safesocket::Conn>(std::make_unique<ScriptedConn>(state));
  };
}

std::vector<std::string> ScriptedEngine::lines() const {
  std::vector<std::string> out;
  for (const RecordedRequest& r : state_->requests) out.push_back(r.line);
  return out;
}

}  // namespace agent
