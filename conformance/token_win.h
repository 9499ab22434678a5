#pragma once

// Internal, Windows only: handles and security identifiers as the accounts
// and the security facts use them.

#include <windows.h>

#include <memory>
#include <string>

#include "base/result.h"

namespace conformance {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// `sid` in its string form.
base::Result<std::string> SIDText(PSID sid);

// The user of `token`, in string form.
base::Result<std::string> TokenUserSID(HANDLE token);

// Whether `token` (an impersonation token; null for this thread's own)
// holds the built-in Administrators group, as CheckTokenMembership sees it.
base::Result<bool> HoldsAdministrators(HANDLE token);

}  // namespace conformance
