#pragma once

// The agent's fixed failure results in one table: the code and message it
// prints, and for the reference what each means and what a caller should do.

#include <cstdint>
#include <span>
#include <string_view>

namespace agent {

enum class failure : uint8_t {
  kExpectedCommand,
  kUnknownCommand,
  kInvalidRequest,
  kEngineUnavailable,
  kAlreadyEnrolled,
  kIdentityUnreachable,
  kIdentityUnusable,
};

struct failureText {
  failure id;
  std::string_view error;    // the "error" member
  std::string_view message;  // the "message" member
  std::string_view meaning;
  std::string_view action;
};

const failureText& textOf(failure f);

// Every entry, in the order of the enumeration.
std::span<const failureText> failureTexts();

}  // namespace agent
