#include "util/winutil/winenv/winenv.h"

namespace winenv {

bool IsWindowsServer() { return false; }

}  // namespace winenv
