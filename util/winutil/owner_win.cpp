#include "util/winutil/owner.h"

#include <windows.h>
#include <lm.h>

#include <memory>

#include "base/syserror.h"
#include "base/utf16.h"
#include "util/winutil/owner_win.h"
#include "util/winutil/sid_win.h"
#include "util/winutil/usersids.h"

namespace winutil {

const base::ErrorIdentity kErrOwnerUndecided{"owner cannot be decided"};

namespace {

constexpr const char* kLocalSystem = "S-1-5-18";
constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr const char* kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

class library {
 public:
  explicit library(HMODULE h) : h_(h) {}
  ~library() { FreeLibrary(h_); }
  library(const library&) = delete;
  library& operator=(const library&) = delete;
  // The address of `name` as a function of type F, or null.
  template <typename F>
  F find(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(h_, name)));
  }

 private:
  HMODULE h_;
};

using NetLocalGroupGetMembersFn = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*, DWORD, LPDWORD, LPDWORD,
                                                          PDWORD_PTR);
using NetApiBufferFreeFn = NET_API_STATUS(WINAPI*)(LPVOID);

}  // namespace

bool isWellKnownTrustedOwner(const std::string& sid) {
  return sid == kLocalSystem || sid == kAdministrators || sid == kTrustedInstaller;
}

base::Result<bool> isTrustedOwnerIn(const std::string& sid, const AdministratorsView& view) {
  if (isWellKnownTrustedOwner(sid)) return true;
  if (sid == view.current_user && view.current_is_admin) return true;
  return view.is_member(sid);
}

// The group is looked up by its identifier, since its name depends on the
// system's language. The library is not a known system library, so it is
// loaded from the system directory only, and only when it is needed.
base::Result<bool> isLocalAdministratorsMember(const std::string& sid) {
  LocalSid wanted = TRY(SidFromString(sid));
  LocalSid admins = TRY(SidFromString(kAdministrators));
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, admins.get(), name, &name_size, domain, &domain_size, &use)) {
    return base::WindowsError(GetLastError(), "LookupAccountSidW");
  }
  HMODULE module = LoadLibraryExW(L"netapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return base::WindowsError(GetLastError(), "LoadLibraryExW netapi32.dll");
  library netapi(module);
  auto get_members = netapi.find<NetLocalGroupGetMembersFn>("NetLocalGroupGetMembers");
  auto free_buffer = netapi.find<NetApiBufferFreeFn>("NetApiBufferFree");
  if (get_members == nullptr || free_buffer == nullptr) {
    return base::WindowsError(ERROR_PROC_NOT_FOUND, "netapi32.dll");
  }
  LPBYTE buf = nullptr;
  DWORD read = 0, total = 0;
  NET_API_STATUS status = get_members(nullptr, name, 0, &buf, MAX_PREFERRED_LENGTH, &read, &total, nullptr);
  std::unique_ptr<BYTE, NetApiBufferFreeFn> owned(buf, free_buffer);
  if (status != NERR_Success) return base::WindowsError(status, "NetLocalGroupGetMembers");
  auto* members = reinterpret_cast<const LOCALGROUP_MEMBERS_INFO_0*>(buf);
  for (DWORD i = 0; i < read; ++i) {
    if (EqualSid(members[i].lgrmi0_sid, wanted.get())) return true;
  }
  return false;
}

base::Result<AdministratorsView> systemAdministratorsView() {
  AdministratorsView view;
  view.current_user = TRY(GetCurrentUserSIDs()).User;
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size)) {
    return base::WindowsError(GetLastError());
  }
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, admins, &member)) return base::WindowsError(GetLastError());
  view.current_is_admin = member != FALSE;
  view.is_member = isLocalAdministratorsMember;
  return view;
}

base::Result<bool> IsTrustedOwner(const std::string& sid) {
  if (isWellKnownTrustedOwner(sid)) return true;
  AdministratorsView view = TRY(systemAdministratorsView());
  return isTrustedOwnerIn(sid, view);
}

base::Result<bool> RunsPrivileged() { return TRY(systemAdministratorsView()).current_is_admin; }

}  // namespace winutil
