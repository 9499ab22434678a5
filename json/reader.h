#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace json {

enum class Kind : uint8_t { kInvalid, kObject, kArray, kString, kNumber, kTrue, kFalse, kNull };

// Name of a kind as the decoder's messages use it ("string", "number", ...).
std::string_view KindName(Kind k);

// The decoder's one type-mismatch message: the input held `value` (a kind's
// name, or a number with its text) where a `type` was wanted.
base::Error TypeMismatch(std::string_view value, std::string_view type);
// A number whose text does not fit `type`.
base::Error NumberMismatch(std::string_view literal, std::string_view type);

// A validating pull parser over one byte span. Errors are sticky: the first
// one is kept, and every later call does nothing and reports failure, so
// decoders can read straight through and check ok() once.
//
// Objects: BeginObject(), then `while (NextMember(key)) { read the value }`.
// Arrays: BeginArray(), then `while (NextElement()) { read the value }`.
// Every value of an object or array must be read or skipped before the next
// Next* call.
class Reader {
 public:
  explicit Reader(std::string_view input) : begin_(input.data()), p_(input.data()), end_(input.data() + input.size()) {}

  bool ok() const { return !error_.has_value(); }
  const base::Error& error() const { return *error_; }
  // Records `e` unless an error is already recorded.
  void Fail(base::Error e);
  // Records the TypeMismatch of a value of kind `got`.
  void FailType(Kind got, std::string_view type);
  size_t Offset() const { return static_cast<size_t>(p_ - begin_); }

  // When set, members that match no field fail the decode.
  void SetRejectUnknownFields(bool reject) { reject_unknown_ = reject; }
  bool RejectUnknownFields() const { return reject_unknown_; }

  // The kind of the next value, judged by its first byte (kInvalid at the end
  // of input or on a byte that starts no value; this records a syntax error).
  Kind Peek();

  bool BeginObject();
  // Reads the next member's key (unescaped; valid until the next key is read).
  // False at the closing brace or on error.
  bool NextMember(std::string_view& key);
  bool BeginArray();
  bool NextElement();

  // The string's text, unescaped, with invalid UTF-8 and lone surrogates
  // replaced by U+FFFD. Valid until the next string is read.
  bool ReadString(std::string_view& out);
  bool ReadBool(bool& out);
  bool ReadNull();
  // The validated literal of a number.
  bool ReadNumber(std::string_view& literal);
  // Validates and passes over the next value, returning its raw bytes.
  std::string_view SkipValue();

  // True when nothing but white space remains; otherwise records an error.
  bool Finish();

 private:
  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  void FailSyntax(const char* context);
  bool Expect(char c, const char* context);
  // Validates the string at p_ (which is a quote) and moves past it.
  // `needs_copy` tells whether unescaping or UTF-8 repair is needed.
  bool ScanString(bool& needs_copy);
  bool ScanNumber();
  bool ScanLiteral(std::string_view word);
  bool DecodeString(const char* from, const char* to, bool needs_copy, std::string& scratch, std::string_view& out);

  const char* begin_;
  const char* p_;
  const char* end_;
  std::optional<base::Error> error_;
  bool first_ = false;
  bool reject_unknown_ = false;
  std::string key_scratch_;
  std::string string_scratch_;
};

}  // namespace json
