#include <windows.h>

#include "base/format.h"
#include "internal/migration/file_identity_test.h"
#include "base/utf16.h"

namespace migration {

base::Result<FileIdentity> IdentityOf(const std::string& path) {
  HANDLE h = CreateFileW(base::ToUTF16(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Errorf("open %s: error %d", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = GetFileInformationByHandle(h, &info);
  DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return base::Errorf("file information of %s: error %d", path, err);
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                           info.ftLastWriteTime.dwLowDateTime)};
}

}  // namespace migration
