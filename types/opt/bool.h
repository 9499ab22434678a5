#pragma once

#include <string>
#include <utility>

namespace opt {

// An optional boolean kept as its text: "" (never set), "true", "false" or
// "unset" (explicitly unset). Any other text can be held, but means nothing
// and has no JSON form.
class Bool {
 public:
  // Empty text: never set.
  Bool() = default;
  explicit Bool(std::string text) : text_(std::move(text)) {}

  static Bool Empty() { return Bool(); }
  static Bool True() { return Bool("true"); }
  static Bool False() { return Bool("false"); }
  static Bool Unset() { return Bool("unset"); }
  // "true" or "false".
  static Bool Of(bool v) { return v ? True() : False(); }

  // The boolean and true for "true" or "false"; {false, false} for any other text.
  struct Value {
    bool value;
    bool ok;
  };
  Value Get() const;

  // True only when the text is "true" or "false" and names `v`.
  bool EqualBool(bool v) const;

  void Set(bool v) { *this = Of(v); }
  // Back to empty text, as if never set.
  void Clear() { text_.clear(); }

  const std::string& Text() const { return text_; }

  friend bool operator==(const Bool&, const Bool&) = default;

 private:
  std::string text_;
};

}  // namespace opt
