#include "safesocket/process_list.h"

#include <windows.h>
// tlhelp32.h needs windows.h first.
#include <tlhelp32.h>

#include "base/syserror.h"
#include "base/utf16.h"

namespace safesocket {

base::Result<std::vector<std::string>> RunningProcessNames() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return base::Error::FromWindowsError(GetLastError(), "CreateToolhelp32Snapshot");
  std::vector<std::string> names;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    names.push_back(base::FromUTF16(entry.szExeFile));
  }
  DWORD err = GetLastError();
  CloseHandle(snap);
  if (err != ERROR_NO_MORE_FILES) return base::Error::FromWindowsError(err, "Process32Next");
  return names;
}

}  // namespace safesocket
