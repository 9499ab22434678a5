/*
 * Finds where the first JSON value in a byte stream ends, so that reading can stop there.
 * ReadFirstValue appends each chunk to its result and feeds the same bytes to one scanner, whose
 * state carries over from chunk to chunk, so a value may be split at any byte. A byte that can
 * start no value also counts as finished, which leaves the error to the decoder.
 */
#include "util/stdio/first_value.h"

#include <algorithm>
#include <array>

namespace stdio {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that can continue a number or a literal such as true or null.
bool isTokenByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.';
}

}  // namespace

// An escape covers just the one byte after the backslash: in "\\" the second backslash is used up
// and the next quote closes the string. The flag is a member because the two bytes may arrive in
// different chunks.
bool FirstValueScanner::StringEnds(char c) {
  if (escaped_) {
    escaped_ = false;
    return false;
  }
  if (c == '\\') {
    escaped_ = true;
    return false;
  }
  return c == '"';
}

bool FirstValueScanner::Feed(std::string_view bytes) {
  for (char c : bytes) {
    switch (state_) {
      case State::kBefore:
        if (isSpace(c)) break;
        if (c == '{' || c == '[') {
          state_ = State::kContainer;
          depth_ = 1;
        } else if (c == '"') {
          state_ = State::kString;
        } else if (isTokenByte(c)) {
          state_ = State::kToken;
        } else {
          state_ = State::kDone;  // starts no value; the decoder reports it
        }
        break;
      case State::kString:
        if (StringEnds(c)) state_ = State::kDone;
        break;
      case State::kContainer:
        if (in_string_) {
          if (StringEnds(c)) in_string_ = false;
        } else if (c == '"') {
          in_string_ = true;
        } else if (c == '{' || c == '[') {
          // Both bracket kinds share one depth: {"a":[1]} goes 1, 2, 1, 0.
          ++depth_;
        } else if ((c == '}' || c == ']') && --depth_ == 0) {
          state_ = State::kDone;
        }
        break;
      case State::kToken:
        // A number or literal ends at the first byte that cannot continue it.
        if (!isTokenByte(c)) state_ = State::kDone;
        break;
      case State::kDone: return true;
    }
  }
  return state_ == State::kDone;
}

base::Result<std::string> ReadFirstValue(const ReadFunc& read, size_t limit) {
  std::string data;
  FirstValueScanner scanner;
  std::array<uint8_t, 4096> buf;
  while (data.size() < limit) {
    // Never asks past the limit: with limit 5000 and a full first read of 4096, the second asks
    // for 904.
    size_t want = std::min(buf.size(), limit - data.size());
    size_t n = TRY(read(std::span(buf.data(), want)));
    if (n == 0) break;
    std::string_view chunk(reinterpret_cast<const char*>(buf.data()), n);
    data.append(chunk);
    if (scanner.Feed(chunk)) break;
  }
  return data;
}

}  // namespace stdio
