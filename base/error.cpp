#include "base/error.h"

#include <cstdio>
#include <cstdlib>

#include "base/result.h"

namespace base {

const ErrorIdentity kDeadlineExceeded{"context deadline exceeded"};

Error Error::Wrap(std::string message, Error cause) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::Wrap(std::string message, Error cause, const ErrorIdentity& identity) {
  Error e = Wrap(std::move(message), std::move(cause));
  e.identity_ = &identity;
  return e;
}

Error Error::WithDetail(std::string message, const ErrorIdentity& identity, std::shared_ptr<const ErrorDetail> detail) {
  Error e(std::move(message), identity);
  e.detail_ = std::move(detail);
  return e;
}

bool Error::Is(const ErrorIdentity& identity) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->identity_ == &identity) return true;
  }
  return false;
}

namespace detail {

void ValueOfFailedResult(const Error& error) {
  std::fprintf(stderr, "fatal: value() of a failed result: %s\n", error.Message().c_str());
  std::fflush(stderr);
  std::abort();
}

void ErrorOfSuccessfulResult() {
  std::fputs("fatal: error() of a successful result\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

Error DeadlineExceededError() { return Error(kDeadlineExceeded.name, kDeadlineExceeded); }

}  // namespace base
