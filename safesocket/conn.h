#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/deadline.h"
#include "base/result.h"

namespace safesocket {

// A byte stream to or from a local service (a named pipe on Windows, a Unix
// socket elsewhere). Every read and write is bound to a deadline; when it
// passes, the call fails with the deadline's error.
class Conn {
 public:
  virtual ~Conn() = default;
  // Reads at most buf.size() bytes; 0 means the peer closed the stream.
  virtual base::Result<size_t> Read(std::span<uint8_t> buf, base::Deadline deadline) = 0;
  // Writes all of `data`.
  virtual base::Result<void> Write(std::span<const uint8_t> data, base::Deadline deadline) = 0;
  // Idempotent; later reads and writes fail.
  virtual void Close() = 0;
};

}  // namespace safesocket
