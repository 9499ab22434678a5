#include "envknob/getenv.h"

#include <windows.h>

#include "base/utf16.h"

namespace envknob {

// The wide API, since the C runtime's narrow copy of the environment is in
// the ANSI code page, not UTF-8.
std::string LookupEnv(std::string_view name) {
  std::wstring wname = base::ToUTF16(name);
  std::wstring value(64, L'\0');
  for (;;) {
    DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return "";
    if (n < value.size()) {
      value.resize(n);
      return base::FromUTF16(value);
    }
    // Too small: n is the size needed, terminator included.
    value.resize(n);
  }
}

}  // namespace envknob
