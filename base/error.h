#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace base {

struct SystemCode;

// Identity of a sentinel or typed error. Errors are matched by the address of
// their identity, never by text.
struct ErrorIdentity {
  const char* name;
};

// Extra data carried by typed errors (an HTTP status, say). Subclass it and
// find it again with Error::As.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

// An error value: its full message text, an optional cause whose text the
// message already includes, and an optional identity and detail. Copies share
// the cause chain.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, const ErrorIdentity& identity) : message_(std::move(message)), identity_(&identity) {}

  // An error whose message is `message` and which keeps `cause` attached.
  static Error Wrap(std::string message, Error cause);
  // The same, for a typed error: the wrapper carries `identity`.
  static Error Wrap(std::string message, Error cause, const ErrorIdentity& identity);
  // An error carrying `detail`, found again with As<T>().
  static Error WithDetail(std::string message, const ErrorIdentity& identity,
                          std::shared_ptr<const ErrorDetail> detail);
  // Errors from the operating system, one constructor per source. Each gives
  // "<op>: <system message>" (the system message alone when `op` is empty)
  // with identity kSystemError and the code as a SystemError detail (see
  // base/syserror.h). With `identity`, the error carries that identity as
  // well, around the same message, so a caller's kind and the code both stay.
  //
  // An errno value (errno, a returned error number).
  static Error FromErrno(int errnum, std::string_view op = {}, const ErrorIdentity* identity = nullptr);
  // A Windows error code (GetLastError, LSTATUS, WSAGetLastError, NET_API_STATUS).
  static Error FromWindowsError(uint32_t code, std::string_view op = {}, const ErrorIdentity* identity = nullptr);
  // An NTSTATUS of a native call (Windows only): carried as the Windows error
  // code the system maps it to, so it prints and matches like one, with the
  // NTSTATUS itself kept in the detail.
  static Error FromNtStatus(int32_t status, std::string_view op = {}, const ErrorIdentity* identity = nullptr);
  // What the file-system library reported. A code of the generic or the
  // system category keeps its code; any other gives its text alone, with no
  // kSystemError and no code.
  static Error FromSystem(const std::error_code& code, std::string_view op = {},
                          const ErrorIdentity* identity = nullptr);
  // A code whose kind is already known, from base's own file functions.
  static Error FromSystem(const SystemCode& code, std::string_view op = {}, const ErrorIdentity* identity = nullptr);

  const std::string& Message() const { return message_; }
  const ErrorIdentity* Identity() const { return identity_; }
  const Error* Cause() const { return cause_.get(); }

  // True when this error or any error in its cause chain has `identity`.
  bool Is(const ErrorIdentity& identity) const;

  // The first detail of type T in the chain, or null.
  template <typename T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (auto* d = dynamic_cast<const T*>(e->detail_.get())) return d;
    }
    return nullptr;
  }

 private:
  std::string message_;
  const ErrorIdentity* identity_ = nullptr;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorDetail> detail_;
};

// The error every wait gives once its deadline passes.
extern const ErrorIdentity kDeadlineExceeded;
Error DeadlineExceededError();

}  // namespace base
