#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// A type's fixed display name for the %T verb, such as "*ipnstate.Status".
struct TypeName {
  std::string_view name;
};

// One argument of Format: its plain text, and the error it came from (for %w).
class FormatArg {
 public:
  FormatArg(std::string_view s) : text_(s) {}
  FormatArg(const char* s) : text_(s) {}
  FormatArg(const std::string& s) : text_(s) {}
  FormatArg(bool b) : text_(b ? "true" : "false") {}
  // clang-format 14 cannot lay out a requires clause.
  // clang-format off
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  FormatArg(I i) : text_(std::to_string(i)) {}
  // clang-format on
  FormatArg(double d);
  FormatArg(const Error& e) : text_(e.Message()), error_(&e) {}
  FormatArg(TypeName t) : text_(t.name) {}

  const std::string& Text() const { return text_; }
  const Error* AsError() const { return error_; }

 private:
  std::string text_;
  const Error* error_ = nullptr;
};

// Double-quoted with backslash escapes; printable characters stay as they are,
// invalid UTF-8 bytes become \xNN.
std::string Quote(std::string_view s);

// printf-like formatting with the verbs of the system's messages:
// %v and %s plain text, %d a number, %q Quote, %w an error's text, %T a TypeName, %% a percent sign.
std::string FormatArgs(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatArgs(format, {FormatArg(args)...});
}

// An Error with the formatted message; the argument of the first %w becomes its cause.
Error ErrorfArgs(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return ErrorfArgs(format, {FormatArg(args)...});
}

}  // namespace base
