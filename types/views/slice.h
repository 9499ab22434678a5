#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/codec.h"

namespace views {

// A read-only view of a list that may be absent. Its JSON form is that of the
// list (null when absent). A view is filled once: decoding into a view that
// already holds a list fails with "already initialized".
template <typename T>
class Slice {
 public:
  // An absent list.
  Slice() = default;
  explicit Slice(std::vector<T> list) : list_(std::move(list)) {}

  // False for an absent list; true for a present one, even an empty one.
  bool HasList() const { return list_.has_value(); }
  size_t Len() const { return list_ ? list_->size() : 0; }
  const T& At(size_t i) const { return list_->at(i); }
  // A copy of the elements (empty when absent).
  std::vector<T> AsVector() const { return list_.value_or(std::vector<T>{}); }

  const T* begin() const { return list_ ? list_->data() : nullptr; }
  const T* end() const { return list_ ? list_->data() + list_->size() : nullptr; }

  friend bool operator==(const Slice&, const Slice&) = default;

 private:
  friend struct json::Codec<Slice>;
  std::optional<std::vector<T>> list_;
};

}  // namespace views

namespace json {

template <typename T>
struct Codec<views::Slice<T>> {
  static void Write(Writer& w, const views::Slice<T>& v) { Codec<std::optional<std::vector<T>>>::Write(w, v.list_); }
  static void Read(Reader& r, views::Slice<T>& v) {
    if (!r.ok()) return;
    if (v.list_.has_value()) {
      r.Fail(base::Error("already initialized"));
      return;
    }
    Codec<std::optional<std::vector<T>>>::Read(r, v.list_);
  }
  // A view is a record of its own: never "empty", zero when absent.
  static bool IsEmpty(const views::Slice<T>&) { return false; }
  static bool IsZero(const views::Slice<T>& v) { return !v.HasList(); }
};

}  // namespace json
