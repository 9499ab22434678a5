#pragma once

// Test doubles: an engine that plays back canned HTTP replies over in-memory
// connections.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/local/local.h"

namespace agent {

// One request as the engine received it.
struct RecordedRequest {
  std::string line;  // "GET /localapi/v0/status?peers=false HTTP/1.1"
  std::string raw;   // every byte the client wrote
  std::string body;  // the bytes after the header block
};

// An engine that answers each connection with the next canned reply, in
// order, and closes it. Nothing is parsed: replies are played back as they
// come, and the request is whatever the client wrote before reading.
class ScriptedEngine {
 public:
  // The next reply: status code, reason and body, with Content-Length and
  // "Connection: close".
  void Reply(int status, std::string body = {});
  // The next reply, exactly these bytes.
  void ReplyRaw(std::string bytes);
  // The next connection breaks when the client reads.
  void Break();
  // A status reply whose body is `status_json`.
  void Status(std::string status_json) { Reply(200, std::move(status_json)); }

  // A client whose connections go to this engine.
  void Attach(local::Client& client);

  const std::vector<RecordedRequest>& requests() const { return state_->requests; }
  // The request lines, in order.
  std::vector<std::string> lines() const;
  size_t unplayed() const { return state_->replies.size(); }

  struct State {
    std::deque<std::optional<std::string>> replies;  // nullopt: a broken connection
    std::vector<RecordedRequest> requests;
  };

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace agent
