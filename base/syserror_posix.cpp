#include <cstring>

#include "base/syserror.h"

namespace base {

std::string SystemErrorText(SystemCode code) {
  // No Windows code arises here; one still gets a readable name.
  if (code.kind == SystemCode::Kind::kWindows) return "Windows error " + std::to_string(code.value);
  return std::strerror(static_cast<int>(code.value));
}

namespace detail {
SystemCode FromSystemCategory(int value) { return ErrnoCode(value); }
}  // namespace detail

}  // namespace base
