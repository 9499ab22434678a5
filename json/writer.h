#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace json {

// Writes JSON into a string. Compact output has no white space at all; the
// indented form puts each member and element on its own line, indented by two
// spaces per level, with ": " after keys and empty containers as {} and [].
// Strings are escaped HTML-safe (<, > and & as \u003c, \u003e, \u0026), with
// U+2028/U+2029 escaped and invalid UTF-8 bytes written as \ufffd.
// Errors are sticky, as in Reader.
class Writer {
 public:
  enum class Style { kCompact, kIndented };

  explicit Writer(std::string& out, Style style = Style::kCompact) : out_(out), style_(style) {}

  bool ok() const { return !error_.has_value(); }
  const base::Error& error() const { return *error_; }
  void Fail(base::Error e) {
    if (!error_) error_.emplace(std::move(e));
  }

  void BeginObject();
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();

  void String(std::string_view s);
  void Bool(bool b);
  void Int(int64_t v);
  void Uint(uint64_t v);
  // Shortest form that reads back exactly; NaN and infinities fail the write.
  void Double(double d);
  void Null();
  // A value already in JSON form, copied as it is.
  void Raw(std::string_view json);

 private:
  void BeforeValue();
  void NewLine(size_t depth);

  std::string& out_;
  Style style_;
  std::optional<base::Error> error_;
  std::vector<uint32_t> counts_;  // items written per open container
  bool after_key_ = false;
};

// Appends `s` as a quoted, escaped JSON string.
void AppendString(std::string& out, std::string_view s);

}  // namespace json
