#include "util/winutil/usersids.h"

#include <windows.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "base/syserror.h"
#include "base/utf16.h"

namespace winutil {
namespace {

class handleCloser {
 public:
  explicit handleCloser(HANDLE h) : h_(h) {}
  ~handleCloser() { CloseHandle(h_); }
  handleCloser(const handleCloser&) = delete;
  handleCloser& operator=(const handleCloser&) = delete;

 private:
  HANDLE h_;
};

// One class of token information, in a buffer that starts at 50 bytes and
// grows to what the system asks for.
base::Result<std::vector<BYTE>> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls) {
  DWORD size = 50;
  for (;;) {
    std::vector<BYTE> buf(size);
    DWORD needed = 0;
    if (GetTokenInformation(token, cls, buf.data(), size, &needed)) return buf;
    DWORD err = GetLastError();
    if (err != ERROR_INSUFFICIENT_BUFFER || needed <= size) return base::Error::FromWindowsError(err);
    size = needed;
  }
}

base::Result<std::string> sidString(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return base::Error::FromWindowsError(GetLastError());
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(text, &LocalFree);
  return base::FromUTF16(text);
}

}  // namespace

base::Result<UserSIDs> GetCurrentUserSIDs() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return base::Error::FromWindowsError(GetLastError());
  }
  handleCloser closer(token);
  std::vector<BYTE> user = TRY(tokenInformation(token, TokenUser));
  std::vector<BYTE> group = TRY(tokenInformation(token, TokenPrimaryGroup));
  UserSIDs sids;
  sids.User = TRY(sidString(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid));
  sids.PrimaryGroup = TRY(sidString(reinterpret_cast<const TOKEN_PRIMARY_GROUP*>(group.data())->PrimaryGroup));
  return sids;
}

}  // namespace winutil
