#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <type_traits>

#include "base/error.h"
#include "base/result.h"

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

class failedWithMatcher {
 public:
  failedWithMatcher(const base::ErrorIdentity& identity, Matcher<const std::string&> message)
      : identity_(&identity), message_(std::move(message)) {}

  bool MatchAndExplain(const base::Error& error, MatchResultListener* listener) const {
    const bool identity_matches = error.Is(*identity_);
    ::testing::StringMatchResultListener message_listener;
    const bool message_matches = message_.MatchAndExplain(error.Message(), &message_listener);
    *listener << "which carries " << chainIdentities(error) << " and message "
              << ::testing::PrintToString(error.Message());
    if (!identity_matches) *listener << "; the identity differs";
    if (!message_matches) {
      *listener << "; the message does not match";
      if (!message_listener.str().empty()) *listener << " (" << message_listener.str() << ")";
    }
    return identity_matches && message_matches;
  }

  template <typename T>
  bool MatchAndExplain(const base::Result<T>& result, MatchResultListener* listener) const {
    if (result.has_value()) {
      *listener << "which succeeded";
      return false;
    }
    return MatchAndExplain(result.error(), listener);
  }

  void DescribeTo(std::ostream* os) const {
    *os << "failed with " << identityName(identity_) << " and a message that ";
    message_.DescribeTo(os);
  }

  void DescribeNegationTo(std::ostream* os) const {
    *os << "did not fail with " << identityName(identity_) << " and a message that ";
    message_.DescribeTo(os);
  }

 private:
  const base::ErrorIdentity* identity_;
  Matcher<const std::string&> message_;
};

}  // namespace detail

// Matches a failed base::Result (of any value type, void too) or a base::Error
// whose cause chain carries `identity` and whose message matches `message`:
// a plain string means equality, and StartsWith, HasSubstr and the like work.
inline ::testing::PolymorphicMatcher<detail::failedWithMatcher> FailedWith(
    const base::ErrorIdentity& identity, ::testing::Matcher<const std::string&> message = ::testing::_) {
  return ::testing::MakePolymorphicMatcher(detail::failedWithMatcher(identity, std::move(message)));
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
