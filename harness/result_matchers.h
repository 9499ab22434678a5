#pragma once

#include <gmock/gmock.h>

#include <optional>
#include <ostream>
#include <string>
#include <type_traits>

#include "base/error.h"
#include "base/result.h"
#include "base/syserror.h"

namespace harness {
namespace detail {

using ::testing::Matcher;
using ::testing::MatchResultListener;

inline std::string identityName(const base::ErrorIdentity* identity) {
  return identity == nullptr ? "no identity" : "identity \"" + std::string(identity->name) + "\"";
}

// The error's own identity and those further down its cause chain, outermost
// first: the wanted one may sit anywhere in it.
inline std::string chainIdentities(const base::Error& error) {
  std::string names = identityName(error.Identity());
  for (const base::Error* cause = error.Cause(); cause != nullptr; cause = cause->Cause()) {
    if (cause->Identity() != nullptr) names += ", wrapping " + identityName(cause->Identity());
  }
  return names;
}

inline std::string codeName(const base::SystemCode& code) {
  return (code.kind == base::SystemCode::Kind::kErrno ? "errno " : "Windows error ") + std::to_string(code.value);
}

// The system code the error carries, found as IsSystemError finds it.
inline std::string chainCode(const base::Error& error) {
  const auto* detail = error.As<base::SystemError>();
  return detail == nullptr ? "no system code" : codeName(detail->code);
}

// A failed result or an error, judged on whichever of identity, message and
// system code were asked for; the explanation always shows all three.
class failedMatcher {
 public:
  failedMatcher(const base::ErrorIdentity* identity, std::optional<Matcher<const std::string&>> message,
                std::optional<base::SystemCode> code)
      : identity_(identity), message_(std::move(message)), code_(code) {}

  bool MatchAndExplain(const base::Error& error, MatchResultListener* listener) const {
    const bool identity_matches = identity_ == nullptr || error.Is(*identity_);
    const bool code_matches = !code_ || base::IsSystemError(error, *code_);
    ::testing::StringMatchResultListener message_listener;
    const bool message_matches = !message_ || message_->MatchAndExplain(error.Message(), &message_listener);
    *listener << "which carries " << chainIdentities(error) << ", " << chainCode(error) << " and message "
              << ::testing::PrintToString(error.Message());
    if (!identity_matches) *listener << "; the identity differs";
    if (!code_matches) *listener << "; the code differs";
    if (!message_matches) {
      *listener << "; the message does not match";
      if (!message_listener.str().empty()) *listener << " (" << message_listener.str() << ")";
    }
    return identity_matches && code_matches && message_matches;
  }

  template <typename T>
  bool MatchAndExplain(const base::Result<T>& result, MatchResultListener* listener) const {
    if (result.has_value()) {
      *listener << "which succeeded";
      return false;
    }
    return MatchAndExplain(result.error(), listener);
  }

  void DescribeTo(std::ostream* os) const { describe(os, "failed with "); }
  void DescribeNegationTo(std::ostream* os) const { describe(os, "did not fail with "); }

 private:
  void describe(std::ostream* os, const char* lead) const {
    *os << lead;
    const char* joint = "";
    if (identity_ != nullptr) {
      *os << identityName(identity_);
      joint = " and ";
    }
    if (code_) {
      *os << joint << codeName(*code_);
      joint = " and ";
    }
    if (message_) {
      *os << joint << "a message that ";
      message_->DescribeTo(os);
    }
  }

  const base::ErrorIdentity* identity_;
  std::optional<Matcher<const std::string&>> message_;
  std::optional<base::SystemCode> code_;
};

}  // namespace detail

// Matches a failed base::Result (of any value type, void too) or a base::Error
// whose cause chain carries `identity` and whose message matches `message`:
// a plain string means equality, and StartsWith, HasSubstr and the like work.
inline ::testing::PolymorphicMatcher<detail::failedMatcher> FailedWith(
    const base::ErrorIdentity& identity, ::testing::Matcher<const std::string&> message = ::testing::_) {
  return ::testing::MakePolymorphicMatcher(detail::failedMatcher(&identity, std::move(message), std::nullopt));
}

// The same for a failure whose message alone matters, whatever its identity.
// `message` is a matcher or text (a string view too) that must equal it.
template <typename Message>
::testing::PolymorphicMatcher<detail::failedMatcher> FailedWithMessage(const Message& message) {
  return ::testing::MakePolymorphicMatcher(
      detail::failedMatcher(nullptr, ::testing::MatcherCast<const std::string&>(message), std::nullopt));
}

// The same for a failure whose cause chain carries the system code `code`
// (base::ErrnoCode, base::WindowsCode), whatever its text.
inline ::testing::PolymorphicMatcher<detail::failedMatcher> FailedWithCode(base::SystemCode code) {
  return ::testing::MakePolymorphicMatcher(detail::failedMatcher(nullptr, std::nullopt, code));
}

}  // namespace harness

// Found by argument-dependent lookup, so that a failed expectation shows a
// value instead of its bytes; the matcher's explanation gives the error.
namespace base {

inline void PrintTo(const Error&, std::ostream* os) { *os << "an error"; }

template <typename T>
void PrintTo(const Result<T>& result, std::ostream* os) {
  if (!result.has_value()) {
    *os << "a failure";
  } else if constexpr (std::is_void_v<T>) {
    *os << "success";
  } else {
    *os << "success " << ::testing::PrintToString(result.value());
  }
}

}  // namespace base
