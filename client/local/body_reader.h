#pragma once

// The body side of a Response: what a transport hands over with a reply.

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "client/local/local.h"

namespace local {

// Whole-body reads stop with an error past this many bytes, so that a reply
// cannot exhaust the memory.
inline constexpr size_t kMaxBodyBytes = size_t{64} << 20;

class Response::BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to buf.size() bytes of the body; 0 at its end. Fails after Close.
  virtual base::Result<size_t> Read(std::span<uint8_t> buf) = 0;
  // Gives up the rest of the body; idempotent.
  virtual void Close() = 0;
};

// A body held in memory.
std::unique_ptr<Response::BodyReader> BodyFromString(std::string body);

// Appends the rest of the body to `out`, at most `limit` bytes in all. On an
// error `out` keeps what was read before it.
base::Result<void> ReadBodyInto(Response& resp, std::string& out, size_t limit = kMaxBodyBytes);

}  // namespace local
