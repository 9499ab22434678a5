#include "base/file.h"

#include <cerrno>

namespace base {
namespace {

// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND; the numbers are fixed.
constexpr SystemCode kWindowsNotFound = WindowsCode(2);
constexpr SystemCode kWindowsPathNotFound = WindowsCode(3);

}  // namespace

const ErrorIdentity kErrNotExist{"file does not exist"};

Error PathError(std::string_view op, std::string_view path, SystemCode code) {
  std::string step(op);
  step.append(" ").append(path);
  const bool missing = code == ErrnoCode(ENOENT) || code == kWindowsNotFound || code == kWindowsPathNotFound;
  return Error::FromSystem(code, step, missing ? &kErrNotExist : nullptr);
}

}  // namespace base
