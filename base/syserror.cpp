#include "base/syserror.h"

#include <memory>

namespace base {

const ErrorIdentity kSystemError{"system error"};

namespace {

// "<op>: <text>", or the text alone when there is no operation.
std::string withOp(std::string_view op, std::string text) { return op.empty() ? text : std::string(op) + ": " + text; }

}  // namespace

Error SystemErrorFrom(SystemCode code, std::string_view op) {
  return Error::WithDetail(withOp(op, SystemErrorText(code)), kSystemError, std::make_shared<SystemError>(code));
}

Error SystemErrorFrom(const std::error_code& code, std::string_view op) {
  if (code.category() == std::generic_category()) return SystemErrorFrom(ErrnoCode(code.value()), op);
  if (code.category() == std::system_category()) return SystemErrorFrom(detail::FromSystemCategory(code.value()), op);
  return Error(withOp(op, code.message()));
}

bool IsSystemError(const Error& err, SystemCode code) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (auto* d = e->As<SystemError>(); d != nullptr && d->code == code) return true;
  }
  return false;
}

}  // namespace base
