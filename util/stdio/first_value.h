#pragma once

// Reading one JSON value from a stream without waiting for the stream to end:
// the reading stops as soon as the first value is complete, so a writer that
// keeps its end open is not waited for.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace stdio {

// Reads at most buf.size() bytes; 0 at the end of the stream.
using ReadFunc = std::function<base::Result<size_t>(std::span<uint8_t> buf)>;

// Tells, from the bytes fed so far, whether they hold a whole first JSON
// value. It only follows the structure (brackets, strings, escapes); the
// decoder that reads the bytes afterwards does the validating.
class FirstValueScanner {
 public:
  // Feeds the next bytes; true once the first value is complete.
  bool Feed(std::string_view bytes);
  bool Complete() const { return state_ == State::kDone; }

 private:
  // Follows one byte inside a string; true at its closing quote.
  bool StringEnds(char c);

  enum class State { kBefore, kContainer, kString, kToken, kDone };
  State state_ = State::kBefore;
  size_t depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
};

// Reads from `read` until the bytes hold a complete first JSON value, the
// stream ends, or `limit` bytes have been read (the end of input for the
// decoder). Returns everything read, which may run past the value; a read
// error is returned as it is.
base::Result<std::string> ReadFirstValue(const ReadFunc& read, size_t limit);

}  // namespace stdio
