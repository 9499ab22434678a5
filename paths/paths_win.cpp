#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "envknob/getenv.h"
#include "paths/filepath.h"
#include "paths/paths.h"
#include "paths/platform.h"
#include "paths/statedir_win.h"
#include "util/winutil/usersids.h"
#include "util/winutil/utf16.h"
#include "util/winutil/winerror.h"

namespace paths {
namespace {

using LocalSid = std::unique_ptr<void, decltype(&LocalFree)>;

base::Result<LocalSid> sidFromString(const std::string& text) {
  PSID sid = nullptr;
  std::wstring wtext = winutil::ToUTF16(text);
  if (!ConvertStringSidToSidW(wtext.c_str(), &sid)) return winutil::WindowsError(GetLastError());
  return LocalSid(sid, &LocalFree);
}

}  // namespace

const PathStyle& hostStyle() { return kWindowsStyle; }

std::string programDataRoot() { return envknob::lookupEnv("ProgramData"); }

std::string LegacyStateFilePath() {
  return joinPath(kWindowsStyle,
                  {envknob::lookupEnv("LocalAppData"), "Lumenfield", "Tessel", "server-state.conf"});
}

// New directories take over their parent's inheritable access rules.
base::Result<void> mkdirOne(const std::string& dir) {
  // The system would cut the path at a zero character.
  if (dir.find('\0') != std::string::npos) {
    return winutil::WindowsError(ERROR_INVALID_NAME, "mkdir " + dir);
  }
  std::wstring wdir = winutil::ToUTF16(dir);
  if (!CreateDirectoryW(wdir.c_str(), nullptr)) {
    return winutil::WindowsError(GetLastError(), "mkdir " + dir);
  }
  return {};
}

base::Error notDirectoryError(const std::string& path) {
  return winutil::WindowsError(ERROR_DIRECTORY, "mkdir " + path);
}

base::Error invalidArgumentError() { return winutil::WindowsError(ERROR_INVALID_PARAMETER); }

base::Result<LocalAcl> stateDirAcl(PSID user, PSID admins) {
  EXPLICIT_ACCESS_W entries[2] = {};
  for (EXPLICIT_ACCESS_W& e : entries) {
    e.grfAccessPermissions = GENERIC_ALL;
    e.grfAccessMode = SET_ACCESS;
    e.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  }
  entries[0].Trustee.TrusteeType = TRUSTEE_IS_USER;
  entries[0].Trustee.ptstrName = static_cast<LPWSTR>(user);
  entries[1].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  entries[1].Trustee.ptstrName = static_cast<LPWSTR>(admins);
  PACL acl = nullptr;
  if (DWORD rc = SetEntriesInAclW(2, entries, nullptr, &acl); rc != ERROR_SUCCESS) {
    return winutil::WindowsError(rc);
  }
  return LocalAcl(acl, &LocalFree);
}

// Owner and group from the process token, and a protected list that drops
// whatever the directory had or inherited.
base::Result<void> applyStateDirRule(const std::string& dir) {
  winutil::UserSIDs sids = TRY(winutil::GetCurrentUserSIDs());
  LocalSid user = TRY(sidFromString(sids.User));
  LocalSid group = TRY(sidFromString(sids.PrimaryGroup));
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size)) {
    return winutil::WindowsError(GetLastError());
  }
  LocalAcl acl = TRY(stateDirAcl(user.get(), admins));
  std::wstring wdir = winutil::ToUTF16(dir);
  DWORD rc = SetNamedSecurityInfoW(
      wdir.data(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
          PROTECTED_DACL_SECURITY_INFORMATION,
      user.get(), group.get(), acl.get(), nullptr);
  if (rc != ERROR_SUCCESS) return winutil::WindowsError(rc);
  return {};
}

}  // namespace paths
