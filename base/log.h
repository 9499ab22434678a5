#pragma once

#include <functional>
#include <string_view>

namespace base {

// A log function: takes one formatted line, without its line end.
using Logf = std::function<void(std::string_view line)>;

// The process's standard log: "YYYY/MM/DD hh:mm:ss " (local time) + line on stderr.
void StdLog(std::string_view line);

// A log function that drops every line.
Logf DiscardLog();

// Writes `line` to the standard log and ends the process with status 1.
// For programming errors and malformed start-up settings only.
[[noreturn]] void Fatal(std::string_view line);

}  // namespace base
