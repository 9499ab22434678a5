#include "base/error.h"

#include "base/syserror.h"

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

Error Error::FromErrno(int errnum, std::string_view op) { return SystemErrorFrom(ErrnoCode(errnum), op); }

bool Error::Is(const ErrorIdentity& identity) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->identity_ == &identity) return true;
  }
  return false;
}

Error DeadlineExceededError() { return Error(kDeadlineExceeded.name, kDeadlineExceeded); }

}  // namespace base
