#include <windows.h>
#include <aclapi.h>
#include <winternl.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/file_win.h"
#include "base/syserror.h"
#include "base/utf16.h"
#include "envknob/getenv.h"
#include "paths/filepath_internal.h"
#include "paths/paths.h"
#include "paths/platform_internal.h"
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
  ~ownedHandle() { reset(); }
  ownedHandle(ownedHandle&& o) noexcept : h_(o.h_) { o.h_ = INVALID_HANDLE_VALUE; }
  ownedHandle& operator=(ownedHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  ownedHandle(const ownedHandle&) = delete;
  ownedHandle& operator=(const ownedHandle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Directories are held with list access and without delete sharing, so that
// none of them can be renamed or replaced while the walk goes on. The native
// open grants only what it is asked for (CreateFileW adds attribute reading
// on its own): the checks read attributes, reparse tags and the owner.
constexpr DWORD kHeldAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr DWORD kHeldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The NTSTATUS codes the walk tells apart (ntstatus.h cannot be included
// beside windows.h).
constexpr NTSTATUS kStatusNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kStatusNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS kStatusReparsePointEncountered = static_cast<NTSTATUS>(0xC000050B);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);

base::Result<ownedHandle> openDir(const std::string& path, DWORD access, DWORD flags) {
  if (path.find('\0') != std::string::npos) return base::Error::FromWindowsError(ERROR_INVALID_NAME, "open " + path);
  std::wstring w = base::ToUTF16(path);
  HANDLE h =
      CreateFileW(w.c_str(), access, kHeldSharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Error::FromWindowsError(GetLastError(), "open " + path);
  return ownedHandle(h);
}

// Whether the system takes OBJ_DONT_REPARSE; one that does not know it
// (Wine, older Windows) rejects the whole call as an invalid parameter. The
// walk does not depend on it: every element is opened without following its
// reparse point and checked on its handle.
bool dont_reparse_refused = false;

// One element below an open directory, by the name alone: no path is parsed
// again, so the directories already checked stay the ones that lead here.
NTSTATUS ntOpenChild(HANDLE parent, const std::wstring& name, DWORD access, DWORD sharing, DWORD disposition,
                     DWORD options, SECURITY_DESCRIPTOR* sd, HANDLE* out, bool dont_reparse = true) {
  UNICODE_STRING us;
  us.Buffer = const_cast<wchar_t*>(name.c_str());
  us.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  for (;;) {
    OBJECT_ATTRIBUTES oa;
    ULONG attributes = OBJ_CASE_INSENSITIVE | (dont_reparse && !dont_reparse_refused ? OBJ_DONT_REPARSE : 0);
    InitializeObjectAttributes(&oa, &us, attributes, parent, sd);
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = NtCreateFile(out, access, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, sharing, disposition,
                                   options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status == kStatusInvalidParameter && !dont_reparse_refused) {
      dont_reparse_refused = true;
      continue;
    }
    return status;
  }
}

constexpr int kMaxMoves = 2;

struct openedLevel {
  ownedHandle handle;
  bool created = false;
  // Opened only for its owner and attributes, with the backup right: the
  // level's access list shuts this process out.
  bool shut_out = false;
};

// The backup privilege switched on for one open, where the token holds it (an
// elevated administrator's, the system's), and back to what it was after. With
// it, an open for backup may read a descriptor whose list grants nothing.
class backupPrivilege {
 public:
  backupPrivilege() {
    LUID luid;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token_)) return;
    if (!LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &luid)) return;
    TOKEN_PRIVILEGES on = {1, {{luid, SE_PRIVILEGE_ENABLED}}};
    DWORD size = 0;
    adjusted_ = AdjustTokenPrivileges(token_, FALSE, &on, sizeof previous_, &previous_, &size) &&
                GetLastError() == ERROR_SUCCESS;
  }
  ~backupPrivilege() {
    if (adjusted_) AdjustTokenPrivileges(token_, FALSE, &previous_, 0, nullptr, nullptr);
    if (token_ != nullptr) CloseHandle(token_);
  }
  backupPrivilege(const backupPrivilege&) = delete;
  backupPrivilege& operator=(const backupPrivilege&) = delete;

 private:
  HANDLE token_ = nullptr;
  TOKEN_PRIVILEGES previous_ = {};
  bool adjusted_ = false;
};

// Creates the element `name` under `parent` with the descriptor `sd`, or
// opens what is there, directory or not, for checkOpened to judge. A name
// that goes away between the two is tried again.
// With `shut_out_allowed` (a privileged walk that may move the level aside),
// a level whose list denies this process is opened for backup instead, only to
// judge its owner. `deny` plays such a list in tests.
base::Result<openedLevel> openLevel(HANDLE parent, const std::string& name, const std::string& path, DWORD access,
                                    SECURITY_DESCRIPTOR* sd, bool shut_out_allowed, bool deny) {
  if (name.find('\0') != std::string::npos) return base::Error::FromWindowsError(ERROR_INVALID_NAME, "mkdir " + path);
  std::wstring w = base::ToUTF16(name);
  for (int attempt = 0;; ++attempt) {
    HANDLE h = INVALID_HANDLE_VALUE;
    NTSTATUS made = ntOpenChild(parent, w, access, kHeldSharing, FILE_CREATE, FILE_DIRECTORY_FILE, sd, &h);
    if (NT_SUCCESS(made)) return openedLevel{ownedHandle(h), true};
    if (made == kStatusReparsePointEncountered) return base::Error(path + " is a link", kErrStateLink);
    if (made != kStatusNameCollision && made != kStatusAccessDenied)
      return base::Error::FromNtStatus(made, "mkdir " + path);
    NTSTATUS opened =
        deny ? kStatusAccessDenied : ntOpenChild(parent, w, access, kHeldSharing, FILE_OPEN, 0, nullptr, &h);
    // The element itself is the reparse point: opened without following it,
    // its owner decides whether it is refused or moved aside.
    if (opened == kStatusReparsePointEncountered) {
      opened = ntOpenChild(parent, w, access, kHeldSharing, FILE_OPEN, 0, nullptr, &h, /*dont_reparse=*/false);
    }
    if (NT_SUCCESS(opened)) return openedLevel{ownedHandle(h), false};
    if (opened == kStatusAccessDenied && shut_out_allowed) {
      backupPrivilege backup;
      NTSTATUS judged = ntOpenChild(parent, w, READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kHeldSharing,
                                    FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT, nullptr, &h, /*dont_reparse=*/false);
      if (NT_SUCCESS(judged)) return openedLevel{ownedHandle(h), false, true};
    }
    if (opened == kStatusReparsePointEncountered) return base::Error(path + " is a link", kErrStateLink);
    if (made == kStatusAccessDenied) return base::Error::FromNtStatus(made, "mkdir " + path);
    if (opened != kStatusNameNotFound || attempt >= 2) return base::Error::FromNtStatus(opened, "open " + path);
  }
}

struct fileID {
  DWORD volume = 0, high = 0, low = 0;
  friend bool operator==(const fileID&, const fileID&) = default;
};

base::Result<fileID> idOf(HANDLE h, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return base::Error::FromWindowsError(GetLastError(), "stat " + path);
  return fileID{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Takes the level `name` under `parent` out of the way by handle, renaming
// it within its parent without following or reading it. False when there is
// nothing to move any more: the level is gone, or what is there now (another
// run's fresh directory) is to be kept.
// `judged` is the file found untrusted; anything else in its place now is
// judged afresh.
// A level that shuts this process out is opened for backup: deleting (and so
// renaming) it is granted through the parent's right to delete children.
base::Result<bool> moveAside(HANDLE parent, const std::string& name, const std::string& aside, const std::string& path,
                             const fileID& judged, const OwnerTrust& trust, bool shut_out) {
  std::wstring w = base::ToUTF16(name);
  HANDLE h = INVALID_HANDLE_VALUE;
  std::optional<backupPrivilege> backup;
  if (shut_out) backup.emplace();
  NTSTATUS status = ntOpenChild(parent, w, DELETE | READ_CONTROL | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                shut_out ? FILE_OPEN_FOR_BACKUP_INTENT : 0, nullptr, &h, /*dont_reparse=*/false);
  backup.reset();
  if (status == kStatusNameNotFound) return false;
  if (!NT_SUCCESS(status)) {
    base::Error cause = base::Error::FromNtStatus(status, "open " + path);
    return base::Error::Wrap("move aside " + path + ": " + cause.Message(), cause, kErrMoveAsideFailed);
  }
  ownedHandle level(h);
  if (TRY(idOf(level.get(), path)) != judged) {
    base::OpenedFacts facts = TRY(base::FactsOfHandle(level.get(), path));
    if (TRY(judgeLevel(path, facts, trust, /*move_aside=*/true)) == LevelVerdict::kKeep) return false;
  }
  std::wstring target = base::ToUTF16(aside);
  // The same layout as the system's rename information.
  std::vector<BYTE> buf(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = parent;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), info->FileNameLength);
  // The native call takes the name as it is, relative to the parent's
  // handle; kernel32's (Wine's, at least) makes a full path of it first.
  IO_STATUS_BLOCK io = {};
  status = NtSetInformationFile(level.get(), &io, info, static_cast<ULONG>(buf.size()), FileRenameInformation);
  if (!NT_SUCCESS(status)) {
    base::Error cause = base::Error::FromNtStatus(status, "rename " + path);
    return base::Error::Wrap("move aside " + path + ": " + cause.Message(), cause, kErrMoveAsideFailed);
  }
  return true;
}

base::Result<FILE_ATTRIBUTE_TAG_INFO> readTag(const WalkSeams& seams, HANDLE h, size_t level, const std::string& path) {
  if (seams.read_tag) return seams.read_tag(h, level);
  return base::AttributeTagOfHandle(h, path);
}

// Each held level read again on its handle: a checked directory that has
// become a link since (an empty one can be made a junction) ends the walk.
base::Result<void> recheckHeld(const std::vector<ownedHandle>& held, const std::vector<std::string>& paths,
                               const WalkSeams& seams) {
  for (size_t k = 0; k < held.size(); ++k) {
    FILE_ATTRIBUTE_TAG_INFO info = TRY(readTag(seams, held[k].get(), k, paths[k]));
    if (base::IsLink(info.FileAttributes, info.ReparseTag)) return base::Error(paths[k] + " is a link", kErrStateLink);
  }
  return {};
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
    return base::Error::FromWindowsError(ERROR_INVALID_NAME, "mkdir " + dir);
  }
  std::wstring wdir = base::ToUTF16(dir);
  if (!CreateDirectoryW(wdir.c_str(), nullptr)) {
    return base::Error::FromWindowsError(GetLastError(), "mkdir " + dir);
  }
  return {};
}

base::Error notDirectoryError(const std::string& path) {
  return base::Error::FromWindowsError(ERROR_DIRECTORY, "mkdir " + path);
}

namespace {

struct trustee {
  PSID sid;
  TRUSTEE_TYPE type;
};

// A new list with full control for each trustee, inherited by sub-folders and
// files, and nothing merged from before.
base::Result<LocalACL> fullControlACL(std::initializer_list<trustee> trustees) {
  std::vector<EXPLICIT_ACCESS_W> entries;
  for (const trustee& t : trustees) {
    EXPLICIT_ACCESS_W e = {};
    e.grfAccessPermissions = GENERIC_ALL;
    e.grfAccessMode = SET_ACCESS;
    e.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.TrusteeType = t.type;
    e.Trustee.ptstrName = static_cast<LPWSTR>(t.sid);
    entries.push_back(e);
  }
  PACL acl = nullptr;
  if (DWORD rc = SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl);
      rc != ERROR_SUCCESS) {
    return base::Error::FromWindowsError(rc);
  }
  return LocalACL(acl, &LocalFree);
}

// Owner, group and a protected list: nothing inherited from the parent.
base::Result<void> describe(SECURITY_DESCRIPTOR* sd, PSID owner, PSID group, PACL acl) {
  if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(sd, owner, FALSE) || !SetSecurityDescriptorGroup(sd, group, FALSE) ||
      !SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return base::Error::FromWindowsError(GetLastError());
  }
  return {};
}

}  // namespace

base::Result<LocalACL> stateDirACL(PSID user, PSID admins) {
  return fullControlACL({{user, TRUSTEE_IS_USER}, {admins, TRUSTEE_IS_WELL_KNOWN_GROUP}});
}

base::Result<LocalACL> walkDirACL(PSID system, PSID admins, PSID creator) {
  if (creator == nullptr) {
    return fullControlACL({{system, TRUSTEE_IS_WELL_KNOWN_GROUP}, {admins, TRUSTEE_IS_WELL_KNOWN_GROUP}});
  }
  return fullControlACL(
      {{system, TRUSTEE_IS_WELL_KNOWN_GROUP}, {admins, TRUSTEE_IS_WELL_KNOWN_GROUP}, {creator, TRUSTEE_IS_USER}});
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
  s->user = TRY(winutil::SIDFromString(sids.User));
  s->group = TRY(winutil::SIDFromString(sids.PrimaryGroup));
  DWORD size = sizeof s->admins;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, s->admins, &size)) {
    return base::Error::FromWindowsError(GetLastError());
  }
  // An administrator's own account as owner would be untrusted to the owner
  // rule as soon as it runs unelevated, or on another computer's view.
  s->owner = privileged ? static_cast<PSID>(s->admins) : s->user.get();
  s->acl = TRY(stateDirACL(s->user.get(), s->admins));
  TRY(describe(&s->descriptor, s->owner, s->group.get(), s->acl.get()));
  size = sizeof s->system;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, s->system, &size))
    return base::Error::FromWindowsError(GetLastError());
  s->walk_acl = TRY(walkDirACL(s->system, s->admins, privileged ? nullptr : s->user.get()));
  TRY(describe(&s->walk_descriptor, s->owner, s->group.get(), s->walk_acl.get()));
  return s;
}

// Each level is created or opened relative to the handle of the one above,
// without following a reparse point, and held until the walk ends, so that
// the path to the next level goes through checked directories only.
base::Result<void> walkStateDir(const StateDirWalk& walk, bool rule, const OwnerTrust& trust, bool move_aside,
                                std::intptr_t* held) {
  return walkStateDirWith(walk, rule, trust, move_aside, {}, held);
}

base::Result<void> walkStateDirWith(const StateDirWalk& walk, bool rule, const OwnerTrust& trust, bool move_aside,
                                    const WalkSeams& seams, std::intptr_t* held_out) {
  std::unique_ptr<StateDirSecurity> security = TRY(stateDirSecurity());
  std::optional<base::Error> moved;
  std::vector<ownedHandle> held;
  std::vector<std::string> paths;
  held.push_back(TRY(openDir(walk.anchor, kHeldAccess, 0)));
  paths.push_back(walk.anchor);
  if (seams.after_step) seams.after_step(0);
  TRY(recheckHeld(held, paths, seams));
  bool created = false;
  for (size_t i = 0; i < walk.elems.size(); ++i) {
    const std::string path = joinPath(kWindowsStyle, {paths.back(), walk.elems[i]});
    const bool product = i + 1 == walk.elems.size() && rule;
    SECURITY_DESCRIPTOR* sd = product ? &security->descriptor : &security->walk_descriptor;
    DWORD access = kHeldAccess | (product ? WRITE_DAC | WRITE_OWNER : 0);
    openedLevel level;
    for (int moves = 0;; ++moves) {
      const bool deny = seams.deny_open && seams.deny_open(i + 1);
      level = TRY(openLevel(held.back().get(), walk.elems[i], path, access, sd, move_aside, deny));
      base::OpenedFacts facts = TRY(base::FactsOfHandle(level.handle.get(), path));
      if (TRY(judgeLevel(path, facts, trust, move_aside)) == LevelVerdict::kKeep) {
        // A trusted level that shuts this process out cannot be walked.
        if (level.shut_out) return base::Error::FromNtStatus(kStatusAccessDenied, "open " + path);
        break;
      }
      // Someone who makes the level again as fast as it is moved is refused.
      if (moves == kMaxMoves) return base::Error(path + " is owned by " + facts.owner, kErrUntrustedOwner);
      fileID judged = TRY(idOf(level.handle.get(), path));
      level.handle.reset();
      if (seams.before_move) seams.before_move(i + 1);
      std::string aside = movedAsideName(walk.elems[i]);
      if (TRY(moveAside(held.back().get(), walk.elems[i], aside, path, judged, trust, level.shut_out)) && !moved) {
        moved = movedAsideError(path, joinPath(kWindowsStyle, {paths.back(), aside}));
      }
    }
    created = level.created;
    held.push_back(std::move(level.handle));
    paths.push_back(path);
    if (seams.after_step) seams.after_step(i + 1);
    TRY(recheckHeld(held, paths, seams));
  }
  // An existing state directory gets the rule on the handle just checked.
  if (rule && !created) {
    DWORD rc = SetSecurityInfo(held.back().get(), SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                   PROTECTED_DACL_SECURITY_INFORMATION,
                               security->owner, security->group.get(), security->acl.get(), nullptr);
    if (rc != ERROR_SUCCESS) return base::Error::FromWindowsError(rc);
  }
  if (moved) return *moved;
  // Held without delete sharing, the directory cannot be renamed away while
  // the caller writes into it.
  if (held_out != nullptr) *held_out = reinterpret_cast<std::intptr_t>(held.back().release());
  return {};
}

void closeDir(std::intptr_t dir) { CloseHandle(reinterpret_cast<HANDLE>(dir)); }

base::Result<bool> isEntryOf(std::intptr_t dir, const std::string& name, std::intptr_t file) {
  if (name.find('\0') != std::string::npos) return false;
  HANDLE h = INVALID_HANDLE_VALUE;
  NTSTATUS status = ntOpenChild(reinterpret_cast<HANDLE>(dir), base::ToUTF16(name), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0, nullptr, &h);
  if (status == kStatusNameNotFound) return false;
  if (!NT_SUCCESS(status)) return base::Error::FromNtStatus(status, "open " + name);
  ownedHandle entry(h);
  fileID want = TRY(idOf(entry.get(), name));
  fileID got = TRY(idOf(reinterpret_cast<HANDLE>(file), name));
  return want == got;
}

}  // namespace paths
