#pragma once

// Errors that carry the code the operating system gave for a failure.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// An errno value or a Windows error code (GetLastError, LSTATUS). Their
// numbers overlap (ENOENT and ERROR_FILE_NOT_FOUND are both 2), and Windows
// programs see both, so a code keeps which kind it is.
struct SystemCode {
  enum class Kind : uint8_t { kErrno, kWindows };
  Kind kind;
  uint32_t value;
  friend bool operator==(const SystemCode&, const SystemCode&) = default;
};

constexpr SystemCode ErrnoCode(int errnum) { return {SystemCode::Kind::kErrno, static_cast<uint32_t>(errnum)}; }
constexpr SystemCode WindowsCode(uint32_t code) { return {SystemCode::Kind::kWindows, code}; }

// Identity shared by every error built from a system code.
extern const ErrorIdentity kSystemError;

// The code such an error carries; find it with Error::As. An error made by
// Error::FromNtStatus also keeps the NTSTATUS that `code` was mapped from.
struct SystemError : ErrorDetail {
  explicit SystemError(SystemCode c, std::optional<uint32_t> nt = std::nullopt) : code(c), nt_status(nt) {}
  SystemCode code;
  std::optional<uint32_t> nt_status;
};

// The system's message for `code` without its trailing line end, such as
// "Access denied."; "Windows error <code>" when the system has none.
std::string SystemErrorText(SystemCode code);

// True when `err` or its cause chain carries `code`.
bool IsSystemError(const Error& err, SystemCode code);

namespace detail {
// What a code of the system category is on this platform.
SystemCode FromSystemCategory(int value);
// The error of Error's system constructors for `detail`.
Error SystemErrorWith(std::shared_ptr<const SystemError> detail, std::string_view op, const ErrorIdentity* identity);
}  // namespace detail

}  // namespace base
