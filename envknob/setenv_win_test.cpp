#include <windows.h>

#include "envknob/setenv_test.h"
#include "base/utf16.h"

namespace envknob {

// The wide API, so that UTF-8 values arrive intact.
void SetTestEnv(std::string_view name, std::string_view value) {
  SetEnvironmentVariableW(base::ToUTF16(name).c_str(), base::ToUTF16(value).c_str());
}

void UnsetTestEnv(std::string_view name) { SetEnvironmentVariableW(base::ToUTF16(name).c_str(), nullptr); }

}  // namespace envknob
