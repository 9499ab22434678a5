#include "harness/chunked_input.h"

#include <algorithm>
#include <cstring>

namespace harness {

ChunkedInput::ChunkedInput(std::vector<std::string> chunks, std::optional<std::string> error)
    : chunks_(chunks.begin(), chunks.end()), error_(std::move(error)) {}

stdio::ReadFunc ChunkedInput::Reader() {
  return [this](std::span<uint8_t> buf) -> base::Result<size_t> {
    ++reads_;
    if (chunks_.empty()) {
      if (error_) return base::Error(*error_);
      return size_t{0};
    }
    std::string& front = chunks_.front();
    size_t n = std::min(buf.size(), front.size());
    std::memcpy(buf.data(), front.data(), n);
    front.erase(0, n);
    if (front.empty()) chunks_.pop_front();
    return n;
  };
}

}  // namespace harness
