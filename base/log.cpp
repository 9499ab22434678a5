/*
 * Writes time-stamped lines to stderr, drops them, or ends the process after one.
 */
#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/localtime.h"

namespace base {

void StdLog(std::string_view line) {
  std::tm tm = LocalTime(std::time(nullptr));
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(stamp);
  out.append(line);
  // The stamp keeps `out` from being empty, so back() is valid even for an empty line.
  if (out.back() != '\n') out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

Logf DiscardLog() {
  return [](std::string_view) {};
}

void Fatal(std::string_view line) {
  StdLog(line);
  // _Exit runs no exit handlers and need not flush stdout.
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace base
