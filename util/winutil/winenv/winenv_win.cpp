#include "util/winutil/winenv/winenv.h"

#include <windows.h>

namespace winenv {

static_assert(sizeof(OSVERSIONINFOEXW) == 284);

bool IsWindowsServer() {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  info.wProductType = VER_NT_WORKSTATION;
  DWORDLONG mask = VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL);
  return !VerifyVersionInfoW(&info, VER_PRODUCT_TYPE, mask);
}

}  // namespace winenv
