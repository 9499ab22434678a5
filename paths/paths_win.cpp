#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "base/file_win.h"
#include "base/syserror.h"
#include "base/utf16.h"
#include "envknob/getenv.h"
#include "paths/filepath.h"
#include "paths/paths.h"
#include "paths/platform.h"
#include "paths/statedir_win.h"
#include "util/winutil/owner.h"
#include "util/winutil/sid_win.h"
#include "util/winutil/usersids.h"

namespace paths {
namespace {

constexpr const char* kLocalSystem = "S-1-5-18";

class ownedHandle {
 public:
  ownedHandle() = default;
  explicit ownedHandle(HANDLE h) : h_(h) {}
  ~ownedHandle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  ownedHandle(ownedHandle&& o) noexcept : h_(o.h_) { o.h_ = INVALID_HANDLE_VALUE; }
  ownedHandle(const ownedHandle&) = delete;
  ownedHandle& operator=(const ownedHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Directories are held with list access and without delete sharing, so that
// none of them can be renamed or replaced while the walk goes on.
constexpr DWORD kHeldAccess = FILE_LIST_DIRECTORY | READ_CONTROL;
constexpr DWORD kHeldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

base::Result<ownedHandle> openDir(const std::string& path, DWORD access, DWORD flags) {
  if (path.find('\0') != std::string::npos) return base::WindowsError(ERROR_INVALID_NAME, "open " + path);
  std::wstring w = base::ToUTF16(path);
  HANDLE h =
      CreateFileW(w.c_str(), access, kHeldSharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::WindowsError(GetLastError(), "open " + path);
  return ownedHandle(h);
}

// Creates `path` unless it exists, and tells which. A new state directory gets
// its final descriptor at once, so it never takes over its parent's
// inheritable entries.
base::Result<bool> createDir(const std::string& path, SECURITY_ATTRIBUTES* sa) {
  if (path.find('\0') != std::string::npos) return base::WindowsError(ERROR_INVALID_NAME, "mkdir " + path);
  std::wstring w = base::ToUTF16(path);
  if (CreateDirectoryW(w.c_str(), sa)) return true;
  DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS) return false;
  return base::WindowsError(err, "mkdir " + path);
}

}  // namespace

const PathStyle& hostStyle() { return kWindowsStyle; }

std::string programDataRoot() { return envknob::LookupEnv("ProgramData"); }

std::string LegacyStateFilePath() {
  return joinPath(kWindowsStyle, {envknob::LookupEnv("LocalAppData"), "Lumenfield", "Tessel", "server-state.conf"});
}

// New directories take over their parent's inheritable access rules.
base::Result<void> mkdirOne(const std::string& dir) {
  // The system would cut the path at a zero character.
  if (dir.find('\0') != std::string::npos) {
    return base::WindowsError(ERROR_INVALID_NAME, "mkdir " + dir);
  }
  std::wstring wdir = base::ToUTF16(dir);
  if (!CreateDirectoryW(wdir.c_str(), nullptr)) {
    return base::WindowsError(GetLastError(), "mkdir " + dir);
  }
  return {};
}

base::Error notDirectoryError(const std::string& path) { return base::WindowsError(ERROR_DIRECTORY, "mkdir " + path); }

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
    return base::WindowsError(rc);
  }
  return LocalAcl(acl, &LocalFree);
}

// Owner and group from the process token, and a protected list that drops
// whatever the directory had or would inherit.
base::Result<std::unique_ptr<StateDirSecurity>> stateDirSecurity() {
  winutil::UserSIDs sids = TRY(winutil::GetCurrentUserSIDs());
  bool privileged = sids.User == kLocalSystem || TRY(winutil::RunsPrivileged());
  return stateDirSecurityFor(sids, privileged);
}

base::Result<std::unique_ptr<StateDirSecurity>> stateDirSecurityFor(const winutil::UserSIDs& sids, bool privileged) {
  auto s = std::make_unique<StateDirSecurity>();
  s->user = TRY(winutil::SidFromString(sids.User));
  s->group = TRY(winutil::SidFromString(sids.PrimaryGroup));
  DWORD size = sizeof s->admins;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, s->admins, &size)) {
    return base::WindowsError(GetLastError());
  }
  // An administrator's own account as owner would be untrusted to the owner
  // rule as soon as it runs unelevated, or on another computer's view.
  s->owner = privileged ? static_cast<PSID>(s->admins) : s->user.get();
  s->acl = TRY(stateDirAcl(s->user.get(), s->admins));
  if (!InitializeSecurityDescriptor(&s->descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&s->descriptor, s->owner, FALSE) ||
      !SetSecurityDescriptorGroup(&s->descriptor, s->group.get(), FALSE) ||
      !SetSecurityDescriptorDacl(&s->descriptor, TRUE, s->acl.get(), FALSE) ||
      !SetSecurityDescriptorControl(&s->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return base::WindowsError(GetLastError());
  }
  return s;
}

// Each level is opened without following a reparse point and held until the
// walk ends, so that the path to the next level goes through checked
// directories only.
base::Result<LocalAcl> walkDirAcl(PSID, PSID, PSID) { return LocalAcl(nullptr, &LocalFree); }

base::Result<void> walkStateDir(const StateDirWalk& walk, bool rule, const OwnerTrust& trust, bool move_aside) {
  return walkStateDirWith(walk, rule, trust, move_aside, {});
}

base::Result<void> walkStateDirWith(const StateDirWalk& walk, bool rule, const OwnerTrust& trust, bool move_aside,
                                    const WalkSeams& seams) {
  (void)move_aside;
  (void)seams;
  std::unique_ptr<StateDirSecurity> security;
  if (rule) security = TRY(stateDirSecurity());
  std::vector<ownedHandle> held;
  held.push_back(TRY(openDir(walk.anchor, kHeldAccess, 0)));
  std::string path = walk.anchor;
  bool created = false;
  for (size_t i = 0; i < walk.elems.size(); ++i) {
    path = joinPath(kWindowsStyle, {path, walk.elems[i]});
    const bool last = i + 1 == walk.elems.size();
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    if (last && rule) sa.lpSecurityDescriptor = &security->descriptor;
    created = TRY(createDir(path, last && rule ? &sa : nullptr));
    DWORD access = kHeldAccess | (last && rule ? WRITE_DAC | WRITE_OWNER : 0);
    held.push_back(TRY(openDir(path, access, FILE_FLAG_OPEN_REPARSE_POINT)));
    base::OpenedFacts facts = TRY(base::FactsOfHandle(held.back().get(), path));
    TRY(checkOpened(path, facts, /*want_dir=*/true, trust));
  }
  // An existing state directory gets the rule on the handle just checked.
  if (!rule || created) return {};
  DWORD rc = SetSecurityInfo(held.back().get(), SE_FILE_OBJECT,
                             OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                 PROTECTED_DACL_SECURITY_INFORMATION,
                             security->owner, security->group.get(), security->acl.get(), nullptr);
  if (rc != ERROR_SUCCESS) return base::WindowsError(rc);
  return {};
}

}  // namespace paths
