#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "json/codec.h"

namespace tailcfg {

// One JSON value kept as its exact bytes. Decoding keeps the value's bytes as
// they stand in the input (a JSON null becomes the text "null"); encoding
// writes them back unchanged, and empty text as null.
class RawMessage {
 public:
  RawMessage() = default;
  explicit RawMessage(std::string json) : json_(std::move(json)) {}

  const std::string& Text() const { return json_; }
  bool IsZero() const { return json_.empty(); }

  friend bool operator==(const RawMessage&, const RawMessage&) = default;

 private:
  std::string json_;
};

}  // namespace tailcfg

namespace json {

template <>
struct Codec<tailcfg::RawMessage> {
  // Text that is not exactly one JSON value fails the write rather than
  // corrupting the document around it.
  static void Write(Writer& w, const tailcfg::RawMessage& v);
  static void Read(Reader& r, tailcfg::RawMessage& v);
  static bool IsEmpty(const tailcfg::RawMessage& v) { return v.IsZero(); }
  static bool IsZero(const tailcfg::RawMessage& v) { return v.IsZero(); }
};

}  // namespace json
