#pragma once

#include <type_traits>
#include <utility>
#include <optional>
#include <variant>

#include "base/error.h"

namespace base {

namespace detail {
// Reading the value of a failed result, or the error of a successful one, is
// a programming error: both print what happened (with the error's message)
// to standard error and abort the process.
[[noreturn]] void ValueOfFailedResult(const Error& error);
[[noreturn]] void ErrorOfSuccessfulResult();
}  // namespace detail

// A value or an Error, with the interface of std::expected so it can become
// one once every compiler here ships it.
template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(const T& value) : v_(std::in_place_index<0>, value) {}
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
  // clang-format 14 cannot lay out a requires clause.
  // clang-format off
  template <typename U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Error> && !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  // clang-format on
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // On a failed result these abort the process with the error's message.
  T& value() & {
    checkValue();
    return *std::get_if<0>(&v_);
  }
  const T& value() const& {
    checkValue();
    return *std::get_if<0>(&v_);
  }
  T&& value() && {
    checkValue();
    return std::move(*std::get_if<0>(&v_));
  }
  // On a successful result these abort the process.
  const Error& error() const& {
    checkError();
    return *std::get_if<1>(&v_);
  }
  Error&& error() && {
    checkError();
    return std::move(*std::get_if<1>(&v_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : T(std::forward<U>(fallback));
  }

 private:
  void checkValue() const {
    if (v_.index() != 0) detail::ValueOfFailedResult(*std::get_if<1>(&v_));
  }
  void checkError() const {
    if (v_.index() != 1) detail::ErrorOfSuccessfulResult();
  }

  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Error error) : error_(std::in_place, std::move(error)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  // On a failed result this aborts the process, as error() does on success.
  void value() const {
    if (error_.has_value()) detail::ValueOfFailedResult(*error_);
  }
  const Error& error() const& {
    if (!error_.has_value()) detail::ErrorOfSuccessfulResult();
    return *error_;
  }
  Error&& error() && {
    if (!error_.has_value()) detail::ErrorOfSuccessfulResult();
    return std::move(*error_);
  }

 private:
  std::optional<Error> error_;
};

}  // namespace base

// Evaluates a Result; on error returns the error from the enclosing function,
// otherwise yields the value. The result is held by value, so an expression
// that returns a reference into a temporary cannot leave it dangling; an
// lvalue is copied (give TRY an rvalue to move it).
#define TRY(...)                                                                       \
  ({                                                                                   \
    auto tessel_try_result_ = (__VA_ARGS__);                                           \
    if (!tessel_try_result_.has_value()) return std::move(tessel_try_result_).error(); \
    std::move(tessel_try_result_).value();                                             \
  })
