#pragma once

// Windows only: errors built from Windows error codes (GetLastError, LSTATUS).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace winutil {

// Identity shared by every error that WindowsError builds.
extern const base::ErrorIdentity kWindowsError;

// The code an error from WindowsError carries; find it with Error::As.
struct WindowsErrorCode : base::ErrorDetail {
  explicit WindowsErrorCode(uint32_t c) : code(c) {}
  uint32_t code;
};

// The system's message for `code` without its trailing line end, such as
// "Access denied."; "Windows error <code>" when the system has none.
std::string WindowsErrorText(uint32_t code);

// An error "<op>: <system message>", or the system message alone when `op` is
// empty, carrying `code`.
base::Error WindowsError(uint32_t code, std::string_view op = {});

// True when `err` or its cause chain came from WindowsError with `code`.
bool IsWindowsError(const base::Error& err, uint32_t code);

}  // namespace winutil
