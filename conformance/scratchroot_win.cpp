#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "base/format.h"
#include "base/utf16.h"
#include "conformance/names.h"
#include "conformance/scratch.h"
#include "conformance/scratchroot.h"
#include "envknob/getenv.h"

namespace conformance {

namespace {

std::string SystemDrive() {
  std::string drive = envknob::LookupEnv("SystemDrive");
  return drive.empty() ? "C:" : drive;
}

// Enables the privileges that let an administrator take over and remove
// what shuts them out: taking ownership, and opening anything for backup and
// restore (a restore opening grants WRITE_OWNER and WRITE_DAC whatever the
// access list says).
base::Result<void> EnableTakeOverPrivileges() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) {
    return base::Error::FromWindowsError(GetLastError(), "open this process's token");
  }
  std::unique_ptr<void, decltype(&CloseHandle)> token(raw, &CloseHandle);
  for (const wchar_t* name : {SE_TAKE_OWNERSHIP_NAME, SE_BACKUP_NAME, SE_RESTORE_NAME}) {
    TOKEN_PRIVILEGES p{};
    p.PrivilegeCount = 1;
    p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, name, &p.Privileges[0].Luid)) {
      return base::Error::FromWindowsError(GetLastError(), "look up " + base::FromUTF16(name));
    }
    // Succeeds without enabling when the token lacks it: ERROR_NOT_ALL_ASSIGNED says so.
    if (!AdjustTokenPrivileges(token.get(), FALSE, &p, 0, nullptr, nullptr) || GetLastError() != ERROR_SUCCESS) {
      return base::Error::FromWindowsError(GetLastError(), "enable " + base::FromUTF16(name));
    }
  }
  return {};
}

// Makes Administrators the owner of the entry (not what a link points to)
// and gives it a protected access list of Administrators and SYSTEM alone.
base::Result<void> TakeOver(const std::wstring& path) {
  HANDLE raw =
      CreateFileW(path.c_str(), WRITE_OWNER | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    return base::Error::FromWindowsError(GetLastError(), "open " + base::FromUTF16(path) + " to take it over");
  }
  std::unique_ptr<void, decltype(&CloseHandle)> handle(raw, &CloseHandle);
  PSECURITY_DESCRIPTOR sd = nullptr;
  // Full control for Administrators and SYSTEM, passed on to what lies inside.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", SDDL_REVISION_1,
                                                            &sd, nullptr)) {
    return base::Error::FromWindowsError(GetLastError(), "build an access list");
  }
  std::unique_ptr<void, decltype(&LocalFree)> sd_owner(sd, &LocalFree);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  GetSecurityDescriptorOwner(sd, &owner, &defaulted);
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  DWORD rc =
      SetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      owner, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return base::Error::FromWindowsError(rc, "take over " + base::FromUTF16(path));
  return {};
}

base::Result<void> Remove(const std::wstring& path, bool take_over) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
    if (!take_over) return base::Error::FromWindowsError(e, "look at " + base::FromUTF16(path));
    TRY(TakeOver(path));
    attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return base::Error::FromWindowsError(GetLastError(), "look at " + base::FromUTF16(path));
    }
  } else if (take_over) {
    TRY(TakeOver(path));
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A junction or a link to a folder goes itself; its target stays untouched.
  if (directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
      return base::Error::FromWindowsError(GetLastError(), "list " + base::FromUTF16(path));
    std::unique_ptr<void, decltype(&FindClose)> find_owner(find, &FindClose);
    std::optional<base::Error> first;
    do {
      std::wstring_view name(found.cFileName);
      if (name == L"." || name == L"..") continue;
      if (auto r = Remove(path + L"\\" + std::wstring(name), take_over); !r && !first) first = r.error();
    } while (FindNextFileW(find, &found));
    if (first) return *first;
  }
  BOOL removed = directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!removed) return base::Error::FromWindowsError(GetLastError(), "remove " + base::FromUTF16(path));
  return {};
}

}  // namespace

base::Result<std::string> MakeScratchRoot() {
  std::string root = SystemDrive() + "\\" + NewName();
  TRY(MakeDirectoryLikeProgramData(root));
  return root;
}

base::Result<void> RemoveScratchTree(const std::string& path) {
  std::wstring wide = base::ToUTF16(path);
  auto plain = Remove(wide, false);
  if (plain) return {};
  // Something in it shuts this administrator out, as a check may leave it.
  auto taken = [&]() -> base::Result<void> {
    TRY(EnableTakeOverPrivileges());
    return Remove(wide, true);
  }();
  if (taken) return {};
  return base::Errorf("%s; taking it over: %s", plain.error().Message(), taken.error().Message());
}

base::Result<std::vector<std::string>> SweepScratchRoots() {
  std::string drive = SystemDrive();
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(base::ToUTF16(drive + "\\" + std::string(kNamePrefix) + "*").c_str(), &found);
  std::vector<std::string> removed;
  if (find == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return removed;
    return base::Error::FromWindowsError(e, "list " + drive + "\\");
  }
  std::unique_ptr<void, decltype(&FindClose)> find_owner(find, &FindClose);
  std::vector<std::string> roots;
  do {
    bool plain_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                           (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (plain_directory) roots.push_back(drive + "\\" + base::FromUTF16(found.cFileName));
  } while (FindNextFileW(find, &found));
  for (const std::string& root : roots) {
    TRY(RemoveScratchTree(root));
    removed.push_back(root);
  }
  return removed;
}

}  // namespace conformance
