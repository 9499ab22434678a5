#pragma once

// Errors that carry the code the operating system gave for a failure.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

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

// The code such an error carries; find it with Error::As.
struct SystemError : ErrorDetail {
  explicit SystemError(SystemCode c) : code(c) {}
  SystemCode code;
};

// The system's message for `code` without its trailing line end, such as
// "Access denied."; "Windows error <code>" when the system has none.
std::string SystemErrorText(SystemCode code);

// An error "<op>: <system message>", or the system message alone when `op`
// is empty, carrying `code`.
Error SystemErrorFrom(SystemCode code, std::string_view op = {});

// The same for a failure the file-system library reported. A code of the
// generic or the system category keeps its code; any other stays text.
Error SystemErrorFrom(const std::error_code& code, std::string_view op = {});

// Windows only: the same for a Windows error code.
Error WindowsError(uint32_t code, std::string_view op = {});

// True when `err` or its cause chain carries `code`.
bool IsSystemError(const Error& err, SystemCode code);

namespace detail {
// What a code of the system category is on this platform.
SystemCode FromSystemCategory(int value);
}  // namespace detail

}  // namespace base
