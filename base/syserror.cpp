#include "base/syserror.h"

#include <memory>

namespace base {

const ErrorIdentity kSystemError{"system error"};

namespace {

// "<op>: <text>", or the text alone when there is no operation.
std::string withOp(std::string_view op, std::string text) { return op.empty() ? text : std::string(op) + ": " + text; }

}  // namespace

Error detail::SystemErrorWith(std::shared_ptr<const SystemError> detail, std::string_view op,
                              const ErrorIdentity* identity) {
  std::string message = withOp(op, SystemErrorText(detail->code));
  Error err = Error::WithDetail(message, kSystemError, std::move(detail));
  if (identity == nullptr) return err;
  return Error::Wrap(std::move(message), std::move(err), *identity);
}

Error Error::FromSystem(const SystemCode& code, std::string_view op, const ErrorIdentity* identity) {
  return detail::SystemErrorWith(std::make_shared<const SystemError>(code), op, identity);
}

Error Error::FromErrno(int errnum, std::string_view op, const ErrorIdentity* identity) {
  return FromSystem(ErrnoCode(errnum), op, identity);
}

Error Error::FromWindowsError(uint32_t code, std::string_view op, const ErrorIdentity* identity) {
  return FromSystem(WindowsCode(code), op, identity);
}

Error Error::FromSystem(const std::error_code& code, std::string_view op, const ErrorIdentity* identity) {
  if (code.category() == std::generic_category()) return FromErrno(code.value(), op, identity);
  if (code.category() == std::system_category())
    return FromSystem(detail::FromSystemCategory(code.value()), op, identity);
  std::string message = withOp(op, code.message());
  return identity == nullptr ? Error(std::move(message)) : Error(std::move(message), *identity);
}

bool IsSystemError(const Error& err, SystemCode code) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (auto* d = e->As<SystemError>(); d != nullptr && d->code == code) return true;
  }
  return false;
}

}  // namespace base
