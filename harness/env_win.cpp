#include <windows.h>

#include <cstdlib>

#include "base/utf16.h"
#include "harness/env.h"

namespace harness {

// From the process block, which is what children inherit; the C runtime's
// narrow copy is in the ANSI code page and cannot hold every value.
std::optional<std::string> GetEnv(std::string_view name) {
  std::wstring n = base::ToUTF16(name);
  std::wstring value;
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD got = GetEnvironmentVariableW(n.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (got < value.size() || got == 0) {
      value.resize(got);
      return base::FromUTF16(value);
    }
    // Too small: `got` is the size needed, terminator included.
    value.resize(got);
  }
}

// Both the process block (children, GetEnvironmentVariableW) and the C
// runtime's copy (getenv) have to change.
void SetEnv(std::string_view name, std::string_view value) {
  std::wstring n = base::ToUTF16(name);
  std::wstring v = base::ToUTF16(value);
  SetEnvironmentVariableW(n.c_str(), v.c_str());
  _wputenv_s(n.c_str(), v.c_str());
}

void UnsetEnv(std::string_view name) {
  std::wstring n = base::ToUTF16(name);
  SetEnvironmentVariableW(n.c_str(), nullptr);
  _wputenv_s(n.c_str(), L"");
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace harness
