#include "util/winutil/sid_win.h"

#include <sddl.h>

#include "base/syserror.h"
#include "base/utf16.h"

namespace winutil {

base::Result<LocalSID> SIDFromString(const std::string& text) {
  PSID sid = nullptr;
  std::wstring wtext = base::ToUTF16(text);
  if (!ConvertStringSidToSidW(wtext.c_str(), &sid)) return base::Error::FromWindowsError(GetLastError());
  return LocalSID(sid, &LocalFree);
}

}  // namespace winutil
