#pragma once

// The request record: every request the simulator receives, as one JSON line
// in a file, so that tests can check what a program sent and what it did not.

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cmd/tessel-engine-sim/scenario.h"
#include "json/codec.h"

namespace enginesim {

struct RecordedHeader {
  std::string name;
  std::string value;

  friend bool operator==(const RecordedHeader&, const RecordedHeader&) = default;
  static const json::FieldTable<RecordedHeader>& JSONFields();
};

// One request as it arrived: headers in their order and spelling, the body as text.
struct RecordedRequest {
  Service service = Service::kEngine;
  std::string method;
  std::string path;  // with its query
  std::vector<RecordedHeader> headers;
  std::string body;

  // The value of the first header called `name` (in any letter case).
  std::optional<std::string> Header(std::string_view name) const;

  friend bool operator==(const RecordedRequest&, const RecordedRequest&) = default;
  static const json::FieldTable<RecordedRequest>& JSONFields();
};

// Appends records to a file, one line each, flushed before Append returns.
// Safe for concurrent use.
class RequestLog {
 public:
  // Creates or empties the file.
  static base::Result<std::unique_ptr<RequestLog>> Create(const std::string& path);
  ~RequestLog();

  base::Result<void> Append(const RecordedRequest& request);

 private:
  explicit RequestLog(std::FILE* f) : file_(f) {}
  std::mutex mu_;
  std::FILE* file_;
};

// Reads a record file's lines.
base::Result<std::vector<RecordedRequest>> ParseRequestLog(std::string_view text);

}  // namespace enginesim
