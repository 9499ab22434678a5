#pragma once

// An input stream made of chunks, for the readers of standard input.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "util/stdio/first_value.h"

namespace harness {

// Hands out one chunk per read, then ends (or fails with `error`).
class ChunkedInput {
 public:
  explicit ChunkedInput(std::vector<std::string> chunks, std::optional<std::string> error = std::nullopt);

  stdio::ReadFunc Reader();
  int reads() const { return reads_; }
  bool exhausted() const { return chunks_.empty(); }

 private:
  std::deque<std::string> chunks_;
  std::optional<std::string> error_;
  int reads_ = 0;
};

}  // namespace harness
