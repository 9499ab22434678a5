#include "util/winutil/sid_win.h"

#include <sddl.h>

#include "util/winutil/utf16.h"
#include "util/winutil/winerror.h"

namespace winutil {

base::Result<LocalSid> SidFromString(const std::string& text) {
  PSID sid = nullptr;
  std::wstring wtext = ToUTF16(text);
  if (!ConvertStringSidToSidW(wtext.c_str(), &sid)) return WindowsError(GetLastError());
  return LocalSid(sid, &LocalFree);
}

}  // namespace winutil
