#pragma once

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace harness {

// Matches one line of the standard log: "YYYY/MM/DD hh:mm:ss " + message + "\n".
MATCHER_P(IsStdLogLine, message, "is the standard log line \"" + std::string(message) + "\"") {
  static const std::regex kStamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  constexpr size_t kStampSize = 20;
  return arg.size() >= kStampSize && std::regex_match(arg.substr(0, kStampSize), kStamp) &&
         arg.substr(kStampSize) == std::string(message) + "\n";
}

}  // namespace harness
