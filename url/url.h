#pragma once

// The subset of URL parsing that the enrolment checks need:
// "scheme:opaque" and "scheme://userinfo@host:port/path?query#fragment",
// escapes checked and decoded, the host part kept as written (with its port
// and IPv6 brackets).

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace url {

// The user information before "@"; a password only when a ":" was written.
struct Userinfo {
  std::string Username;
  std::optional<std::string> Password;

  friend bool operator==(const Userinfo&, const Userinfo&) = default;
};

struct URL {
  std::string Scheme;            // lower case
  std::string Opaque;            // the rest of "scheme:rest" when rest does not start with "/"
  std::optional<Userinfo> User;  // present even when empty, as in "http://@host"
  std::string Host;              // "host", "host:port" or "[v6]:port"; escapes decoded
  std::string Path;              // escapes decoded
  bool ForceQuery = false;       // a "?" with nothing after it
  std::string RawQuery;          // as written, without "?"
  std::string Fragment;          // escapes decoded, without "#"

  // Host without its port and without IPv6 brackets.
  std::string Hostname() const;
  // The digits after the host's last ":" when they are all digits; empty otherwise.
  std::string Port() const;

  friend bool operator==(const URL&, const URL&) = default;
};

// Parses an absolute or relative URL. Refuses control characters anywhere,
// malformed escapes, characters that no host may hold, a port that is not
// all digits, and a scheme-less text whose first segment holds a ":".
// Errors read `parse "<text>": <reason>`.
base::Result<URL> Parse(std::string_view text);

}  // namespace url
