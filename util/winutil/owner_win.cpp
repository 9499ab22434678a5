#include "util/winutil/owner.h"

#include <windows.h>
#include <lm.h>

#include <sddl.h>

#include <memory>
#include <vector>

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
using NetUserGetLocalGroupsFn = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, DWORD, LPBYTE*, DWORD, LPDWORD,
                                                        LPDWORD);
using NetApiBufferFreeFn = NET_API_STATUS(WINAPI*)(LPVOID);

// The library is not a known system library, so it is loaded from the system
// directory only, and only when it is needed.
base::Result<std::unique_ptr<library>> loadNetapi() {
  HMODULE module = LoadLibraryExW(L"netapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return base::Error::FromWindowsError(GetLastError(), "LoadLibraryExW netapi32.dll");
  return std::make_unique<library>(module);
}

base::Result<Account> lookupAccount(const std::string& sid_text) {
  LocalSID sid = TRY(SIDFromString(sid_text));
  std::wstring name(256, L'\0'), domain(256, L'\0');
  for (;;) {
    DWORD name_size = static_cast<DWORD>(name.size()), domain_size = static_cast<DWORD>(domain.size());
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid.get(), name.data(), &name_size, domain.data(), &domain_size, &use)) {
      name.resize(name_size);
      domain.resize(domain_size);
      return Account{base::FromUTF16(domain.c_str()), base::FromUTF16(name.c_str()), use == SidTypeUser};
    }
    DWORD err = GetLastError();
    if (err != ERROR_INSUFFICIENT_BUFFER) return base::Error::FromWindowsError(err, "LookupAccountSidW " + sid_text);
    name.resize(name_size + 1);
    domain.resize(domain_size + 1);
  }
}

// The group is looked up by its identifier, since its name depends on the
// system's language.
base::Result<std::vector<std::string>> administratorsMembers() {
  Account admins = TRY(lookupAccount(kAdministrators));
  auto netapi = TRY(loadNetapi());
  auto get_members = netapi->find<NetLocalGroupGetMembersFn>("NetLocalGroupGetMembers");
  auto free_buffer = netapi->find<NetApiBufferFreeFn>("NetApiBufferFree");
  if (get_members == nullptr || free_buffer == nullptr) {
    return base::Error::FromWindowsError(ERROR_PROC_NOT_FOUND, "netapi32.dll");
  }
  std::wstring name = base::ToUTF16(admins.name);
  LPBYTE buf = nullptr;
  DWORD read = 0, total = 0;
  NET_API_STATUS status = get_members(nullptr, name.c_str(), 0, &buf, MAX_PREFERRED_LENGTH, &read, &total, nullptr);
  std::unique_ptr<BYTE, NetApiBufferFreeFn> owned(buf, free_buffer);
  if (status != NERR_Success) return base::Error::FromWindowsError(status, "NetLocalGroupGetMembers");
  auto* members = reinterpret_cast<const LOCALGROUP_MEMBERS_INFO_0*>(buf);
  std::vector<std::string> out;
  for (DWORD i = 0; i < read; ++i) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(members[i].lgrmi0_sid, &text)) return base::Error::FromWindowsError(GetLastError());
    out.push_back(base::FromUTF16(text));
    LocalFree(text);
  }
  return out;
}

// LG_INCLUDE_INDIRECT adds the local groups that the user is in through a
// global group, such as a domain's administrators.
base::Result<std::vector<std::string>> localGroupsOf(const std::string& user) {
  auto netapi = TRY(loadNetapi());
  auto get_groups = netapi->find<NetUserGetLocalGroupsFn>("NetUserGetLocalGroups");
  auto free_buffer = netapi->find<NetApiBufferFreeFn>("NetApiBufferFree");
  if (get_groups == nullptr || free_buffer == nullptr) {
    return base::Error::FromWindowsError(ERROR_PROC_NOT_FOUND, "netapi32.dll");
  }
  std::wstring name = base::ToUTF16(user);
  LPBYTE buf = nullptr;
  DWORD read = 0, total = 0;
  NET_API_STATUS status =
      get_groups(nullptr, name.c_str(), 0, LG_INCLUDE_INDIRECT, &buf, MAX_PREFERRED_LENGTH, &read, &total);
  std::unique_ptr<BYTE, NetApiBufferFreeFn> owned(buf, free_buffer);
  if (status != NERR_Success) return base::Error::FromWindowsError(status, "NetUserGetLocalGroups " + user);
  auto* groups = reinterpret_cast<const LOCALGROUP_USERS_INFO_0*>(buf);
  std::vector<std::string> out;
  for (DWORD i = 0; i < read; ++i) out.push_back(base::FromUTF16(groups[i].lgrui0_name));
  return out;
}

// Compared as identifiers: the text form of one identifier can vary.
bool sameSID(const std::string& a, const std::string& b) {
  if (a == b) return true;
  auto sa = SIDFromString(a);
  auto sb = SIDFromString(b);
  return sa && sb && EqualSid(sa->get(), sb->get());
}

// Group names in any letters the system's language has.
bool sameName(const std::string& a, const std::string& b) {
  std::wstring wa = base::ToUTF16(a), wb = base::ToUTF16(b);
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()), TRUE) ==
         CSTR_EQUAL;
}

// The answers that leave an account's membership open: the local database
// does not know it (a deleted account, or a cloud role it never saw), or the
// domain that does cannot be asked.
constexpr DWORD kUndecidedCodes[] = {
    ERROR_NONE_MAPPED,
    ERROR_NO_SUCH_DOMAIN,
    ERROR_TRUSTED_RELATIONSHIP_FAILURE,
    ERROR_TRUSTED_DOMAIN_FAILURE,
    ERROR_NO_LOGON_SERVERS,
    ERROR_DOMAIN_CONTROLLER_NOT_FOUND,
    RPC_S_SERVER_UNAVAILABLE,
    RPC_S_CALL_FAILED,
    NERR_DCNotFound,
    NERR_UserNotFound,
};

base::Error undecidedOr(const std::string& sid, const base::Error& err) {
  for (DWORD code : kUndecidedCodes) {
    if (base::IsSystemError(err, base::WindowsCode(code))) {
      return base::Error::Wrap("owner " + sid + ": " + err.Message(), err, kErrOwnerUndecided);
    }
  }
  return err;
}

}  // namespace

bool isWellKnownTrustedOwner(const std::string& sid) {
  return sid == kLocalSystem || sid == kAdministrators || sid == kTrustedInstaller;
}

base::Result<bool> isTrustedOwnerIn(const std::string& sid, const AdministratorsView& view) {
  if (isWellKnownTrustedOwner(sid)) return true;
  if (sid == view.current_user && view.current_is_admin) return true;
  return view.is_member(sid);
}

base::Result<bool> isAdministratorsMemberIn(const std::string& sid, const AccountsDirectory& directory) {
  std::vector<std::string> members = TRY(directory.administrators_members());
  for (const std::string& m : members) {
    if (sameSID(m, sid)) return true;
  }
  auto account = directory.lookup(sid);
  if (!account) return undecidedOr(sid, account.error());
  // Only a user can be a member through a global group; groups and aliases
  // count when listed directly.
  if (!account->user) return false;
  Account admins = TRY(directory.lookup(kAdministrators));
  auto groups =
      directory.local_groups(account->domain.empty() ? account->name : account->domain + "\\" + account->name);
  if (!groups) return undecidedOr(sid, groups.error());
  for (const std::string& g : *groups) {
    if (sameName(g, admins.name)) return true;
  }
  return false;
}

AccountsDirectory systemAccountsDirectory() { return {lookupAccount, administratorsMembers, localGroupsOf}; }

base::Result<bool> isLocalAdministratorsMember(const std::string& sid) {
  return isAdministratorsMemberIn(sid, systemAccountsDirectory());
}

base::Result<AdministratorsView> systemAdministratorsView() {
  AdministratorsView view;
  view.current_user = TRY(GetCurrentUserSIDs()).User;
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size)) {
    return base::Error::FromWindowsError(GetLastError());
  }
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, admins, &member)) return base::Error::FromWindowsError(GetLastError());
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
