// Links and the state-directory walk on the machine itself: what a standard
// user can plant in ProgramData, and what the walk's handles answer.

#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <winioctl.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/file_win.h"
#include "base/syserror.h"
#include "base/utf16.h"
#include "conformance/accounts.h"
#include "conformance/checks/check.h"
#include "conformance/names.h"
#include "conformance/scratch.h"
#include "harness/env.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"
#include "ipn/store/store.h"
#include "paths/paths.h"
#include "paths/statedir_internal.h"
#include "paths/statedir_win.h"
#include "util/startup/startup_win.h"
#include "util/winutil/owner.h"

namespace {

using harness::RunningUnderWine;

// What the walk holds each level with (paths_win.cpp).
constexpr DWORD kHeldAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

constexpr NTSTATUS kStatusReparsePointEncountered = static_cast<NTSTATUS>(0xC000050B);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);

const std::string kUnreadable = "{\"error\":\"copied device state is unreadable\"}\n";
const std::string kInvalid = "{\"error\":\"copied device state is invalid\"}\n";

std::string Hex(uint32_t v) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

base::Error LastError(const std::string& op) { return base::Error::FromWindowsError(GetLastError(), op); }

// The system's code behind `err`, as the report names it.
std::string CodeOf(const base::Error& err) {
  for (DWORD code : {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_INVALID_PARAMETER, ERROR_INVALID_FUNCTION,
                     ERROR_NOT_SUPPORTED, ERROR_PRIVILEGE_NOT_HELD, ERROR_NOT_A_REPARSE_POINT}) {
    if (base::IsSystemError(err, base::WindowsCode(code))) {
      return std::to_string(code) + " (" + base::SystemErrorText(base::WindowsCode(code)) + ")";
    }
  }
  return err.Message();
}

bool IsDeniedOrShared(const base::Error& err) {
  return base::IsSystemError(err, base::WindowsCode(ERROR_ACCESS_DENIED)) ||
         base::IsSystemError(err, base::WindowsCode(ERROR_SHARING_VIOLATION));
}

std::wstring W(const std::string& s) { return base::ToUTF16(s); }

// Makes the empty directory `dir` a mount point (a junction) to `target`, as
// any account with write access to it can: no privilege is needed.
base::Result<void> SetMountPoint(const std::string& dir, const std::string& target) {
  const std::wstring substitute = L"\\??\\" + W(target);
  const std::wstring print = W(target);
  const size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  // The mount point layout of the system's reparse data buffer: tag, length,
  // reserved, then four name offsets and lengths, then both names.
  std::vector<BYTE> buf(16 + names);
  auto put16 = [&](size_t at, size_t v) {
    const uint16_t x = static_cast<uint16_t>(v);
    std::memcpy(&buf[at], &x, 2);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&buf[0], &tag, 4);
  put16(4, 8 + names);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(&buf[16], substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(&buf[16 + (substitute.size() + 1) * sizeof(wchar_t)], print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  HANDLE h = CreateFileW(W(dir).c_str(), FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError("open " + dir + " for writing");
  base::HandleCloser closer(h);
  DWORD returned = 0;
  if (!DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0, &returned,
                       nullptr)) {
    return LastError("set a mount point on " + dir);
  }
  return {};
}

// Creates `dir` and makes it a mount point to `target`.
base::Result<void> PlantMountPoint(const std::string& dir, const std::string& target) {
  if (!CreateDirectoryW(W(dir).c_str(), nullptr)) return LastError("create " + dir);
  return SetMountPoint(dir, target);
}

DWORD AttributesOf(const std::string& path) { return GetFileAttributesW(W(path).c_str()); }

bool IsReparsePoint(const std::string& path) {
  DWORD a = AttributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsPlainDirectory(const std::string& path) {
  DWORD a = AttributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Every name below `dir`, relative, directories with "\" and reparse points
// with "@" at the end; a reparse point is not entered.
void ListTree(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(W(dir + "\\*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = base::FromUTF16(data.cFileName);
    if (name == "." || name == "..") continue;
    const std::string rel = prefix + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      out.push_back(rel + "@");
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.push_back(rel + "\\");
      ListTree(dir + "\\" + name, rel + "\\", out);
    } else {
      out.push_back(rel);
    }
  } while (FindNextFileW(h, &data));
  FindClose(h);
}

std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  ListTree(dir, "", out);
  std::sort(out.begin(), out.end());
  return out;
}

// Removes `path` and what it holds without following a reparse point: a
// junction goes, what it leads to stays.
void RemoveTree(const std::string& path) {
  DWORD a = AttributesOf(path);
  if (a == INVALID_FILE_ATTRIBUTES) return;
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(W(path + "\\*").c_str(), &data);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = base::FromUTF16(data.cFileName);
        if (name != "." && name != "..") RemoveTree(path + "\\" + name);
      } while (FindNextFileW(h, &data));
      FindClose(h);
    }
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    RemoveDirectoryW(W(path).c_str());
  } else {
    SetFileAttributesW(W(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(W(path).c_str());
  }
}

// The names in `dir` that start with `prefix`.
std::vector<std::string> NamesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(W(dir + "\\*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::string name = base::FromUTF16(data.cFileName);
    if (name.starts_with(prefix)) out.push_back(name);
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return out;
}

// A ProgramData of the check's own, like the machine's, and a target folder
// that a link would lead to, holding a state file in both places a followed
// link would read it from. A state file read through a link would fail the
// run as invalid ("{}"), not as unreadable.
class Scratch {
 public:
  static base::Result<std::unique_ptr<Scratch>> Create() {
    auto dir = TRY(harness::ScratchDir::Create("links"));
    std::unique_ptr<Scratch> s(new Scratch(std::move(dir)));
    s->program_data = s->dir_.Join(conformance::NewName());
    TRY(conformance::MakeDirectoryLikeProgramData(s->program_data));
    s->target = s->dir_.Join(conformance::NewName());
    if (!CreateDirectoryW(W(s->target).c_str(), nullptr)) return LastError("create " + s->target);
    if (!CreateDirectoryW(W(s->target + "\\Tessel").c_str(), nullptr)) return LastError("create " + s->target);
    TRY(s->dir_.WriteFile(BaseName(s->target) + "\\server-state.conf", "{}"));
    TRY(s->dir_.WriteFile(BaseName(s->target) + "\\Tessel\\server-state.conf", "{}"));
    s->target_before = Tree(s->target);
    return s;
  }
  ~Scratch() { RemoveTree(dir_.path()); }

  std::string In(const std::string& rel) const { return program_data + "\\" + rel; }

  std::string program_data;
  std::string target;
  std::vector<std::string> target_before;

 private:
  explicit Scratch(harness::ScratchDir dir) : dir_(std::move(dir)) {}
  static std::string BaseName(const std::string& p) { return p.substr(p.rfind('\\') + 1); }
  harness::ScratchDir dir_;
};

// A state command of the test build with the check's ProgramData, reading
// the all-empty snapshot, which is enough to reach the state file.
base::Result<harness::RunResult> RunMigrate(const std::string& program_data, const std::string& command,
                                            bool as_system = false) {
  harness::ProcessOptions o;
  o.program = harness::ProgramPath("tessel-migrate");
  o.args = {command};
  o.env = {{"ProgramData", program_data}};
  o.stdin_data = "null";
  const base::Deadline deadline = base::Deadline::After(std::chrono::seconds(60));
  if (as_system) return conformance::RunAsLocalSystem(o, deadline);
  return harness::RunProgram(o, deadline);
}

// NtCreateFile of `name` relative to `parent`, without following the
// element's reparse point; `dont_reparse` adds OBJ_DONT_REPARSE.
NTSTATUS OpenRelative(HANDLE parent, const std::string& name, DWORD access, bool dont_reparse, HANDLE* out) {
  std::wstring w = W(name);
  UNICODE_STRING us;
  us.Buffer = w.data();
  us.Length = static_cast<USHORT>(w.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | (dont_reparse ? OBJ_DONT_REPARSE : 0), parent, nullptr);
  IO_STATUS_BLOCK io = {};
  return NtCreateFile(out, access, &oa, &io, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

base::Result<HANDLE> OpenHeldLike(const std::string& path) {
  HANDLE h = CreateFileW(W(path).c_str(), kHeldAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError("open " + path);
  return h;
}

struct FileID {
  DWORD volume = 0, high = 0, low = 0;
  friend bool operator==(const FileID&, const FileID&) = default;
};

base::Result<FileID> IDOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return LastError("read the file's identity");
  return FileID{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

paths::OwnerTrust RealTrust() {
  return [](const std::string& sid) { return winutil::IsTrustedOwner(sid); };
}

// One privilege of this process's token switched on until the end of the
// scope, where the token holds it.
class Privilege {
 public:
  explicit Privilege(const wchar_t* name) {
    LUID luid;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token_)) return;
    if (!LookupPrivilegeValueW(nullptr, name, &luid)) return;
    TOKEN_PRIVILEGES on = {1, {{luid, SE_PRIVILEGE_ENABLED}}};
    DWORD size = 0;
    on_ = AdjustTokenPrivileges(token_, FALSE, &on, sizeof previous_, &previous_, &size) &&
          GetLastError() == ERROR_SUCCESS;
  }
  ~Privilege() {
    if (on_) AdjustTokenPrivileges(token_, FALSE, &previous_, 0, nullptr, nullptr);
    if (token_ != nullptr) CloseHandle(token_);
  }
  Privilege(const Privilege&) = delete;
  Privilege& operator=(const Privilege&) = delete;
  bool on() const { return on_; }

 private:
  HANDLE token_ = nullptr;
  TOKEN_PRIVILEGES previous_ = {};
  bool on_ = false;
};

// Another process that holds `path` open with `sharing`: a suspended copy of
// this program that inherited the handle and never runs.
class HeldByAnotherProcess {
 public:
  static base::Result<std::unique_ptr<HeldByAnotherProcess>> Start(const std::string& path, DWORD access,
                                                                   DWORD sharing) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(W(path).c_str(), access, sharing, &sa, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError("open " + path);
    base::HandleCloser closer(h);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<BYTE> list(size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return LastError("attribute list");
    std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&DeleteProcThreadAttributeList)> attrs_owner(
        attrs, &DeleteProcThreadAttributeList);
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &h, sizeof h, nullptr, nullptr)) {
      return LastError("handle list");
    }
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return LastError("own program");
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
    STARTUPINFOEXW si = {};
    si.StartupInfo.cb = sizeof si;
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &si.StartupInfo, &pi)) {
      return LastError("start the holder");
    }
    CloseHandle(pi.hThread);
    return std::unique_ptr<HeldByAnotherProcess>(new HeldByAnotherProcess(pi.hProcess));
  }
  ~HeldByAnotherProcess() {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
  }

 private:
  explicit HeldByAnotherProcess(HANDLE p) : process_(p) {}
  HANDLE process_;
};

// A trust that refuses the owner at its `refuse`-th question only, as the
// paths tests do: the checks here are on the rename, not on owners.
paths::OwnerTrust RefusingAt(int refuse, int& asked) {
  return [refuse, &asked](const std::string&) -> base::Result<bool> { return asked++ != refuse; };
}

const char* const kWineLinks = "Wine makes no junctions";

// ---------------------------------------------------------------------------
// WindowsLinksTest

// A standard user's mount point at a level, made before the programs run,
// is never followed: a product level is moved aside unread by the elevated
// writing commands, ProgramData\Tailscale is only refused, and nothing appears
// at the target. The walk's refusal of links owned by standard users rests on it.
TEST(WindowsLinksTest, StandardUsersMountPointsBeforeTheWalk) {
  struct Case {
    std::string level;  // under ProgramData
    std::string command;
    bool moved;
  };
  const std::vector<Case> cases = {
      {"Lumenfield", "prepare-state", true},          {"Lumenfield", "prepare-rollback-state", true},
      {"Lumenfield\\Tessel", "prepare-state", true},  {"Tailscale", "validate-source-state", false},
      {"Tailscale", "prepare-rollback-state", false},
  };
  // A scratch ProgramData where the level above is an administrator's, with
  // ProgramData's inherited list, through which users may create folders; a
  // roll-back reaches its lock in Lumenfield\Tessel only past a Tailscale
  // folder with a state file.
  auto prepare = [](const Case& c) -> base::Result<std::unique_ptr<Scratch>> {
    auto s = TRY(Scratch::Create());
    if (c.level == "Lumenfield\\Tessel" && !CreateDirectoryW(W(s->In("Lumenfield")).c_str(), nullptr)) {
      return LastError("create Lumenfield");
    }
    if (c.command == "prepare-rollback-state" && c.level != "Tailscale") {
      if (!CreateDirectoryW(W(s->In("Tailscale")).c_str(), nullptr)) return LastError("create Tailscale");
      TRY(base::WriteFilePlain(s->In("Tailscale\\server-state.conf"), base::Bytes{'{', '}'}, 0600));
    }
    return s;
  };
  // Without a link, the level as a plain folder holding what the target
  // holds: the state file there is read, and found invalid. So a link that
  // was followed would show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " with a plain folder at " + c.level);
    auto scratch = prepare(c);
    ASSERT_TRUE(scratch.has_value()) << scratch.error().Message();
    const std::string level = (*scratch)->In(c.level);
    ASSERT_TRUE(CreateDirectoryW(W(level).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(W(level + "\\Tessel").c_str(), nullptr));
    for (const char* file : {"\\server-state.conf", "\\Tessel\\server-state.conf"}) {
      ASSERT_TRUE(base::WriteFilePlain(level + file, base::Bytes{'{', '}'}, 0600).has_value());
    }
    auto run = RunMigrate((*scratch)->program_data, c.command);
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    EXPECT_EQ(run->out, kInvalid);
  }
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(user, conformance::StandardUser::Create());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " with a mount point at " + c.level);
    auto scratch = prepare(c);
    ASSERT_TRUE(scratch.has_value()) << scratch.error().Message();
    const Scratch& s = **scratch;
    const std::string level = s.In(c.level);
    auto planted = user->Impersonate([&] { return PlantMountPoint(level, s.target); });
    ASSERT_TRUE(planted.has_value()) << planted.error().Message();
    ASSERT_TRUE(IsReparsePoint(level));
    auto run = RunMigrate(s.program_data, c.command);
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    EXPECT_EQ(run->out, kUnreadable);
    EXPECT_EQ(run->exit_code, 1);
    EXPECT_EQ(Tree(s.target), s.target_before) << "something was made behind the mount point";
    const std::string parent = paths::DirOf(level);
    std::vector<std::string> aside = NamesStartingWith(parent, paths::BaseOf(level) + ".untrusted-");
    if (c.moved) {
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_TRUE(IsReparsePoint(parent + "\\" + aside[0])) << "the mount point was moved whole";
      EXPECT_TRUE(IsPlainDirectory(level)) << "the level was made afresh";
    } else {
      EXPECT_TRUE(aside.empty());
      EXPECT_TRUE(IsReparsePoint(level)) << "another service's folder is only refused";
    }
  }
}

// The same mount points made between the walk's steps, by a thread of this
// process that impersonates the standard user: after ProgramData is held (in
// the next level's place), after an administrator's Lumenfield is held (in
// Tessel's place), or that held Lumenfield itself, still empty, turned into
// one. The walk refuses or moves aside, never follows; the re-reading of the
// held levels after each step rests on it.
TEST(WindowsLinksTest, StandardUsersMountPointsBetweenTheWalksSteps) {
  enum class Swap { kNextLevel, kHeldLevel };
  struct Case {
    const char* name;
    std::vector<std::string> elems;
    bool admins_lumenfield;  // made beforehand, inheriting ProgramData's list
    size_t at;               // after_step's level
    Swap swap;
    bool rule, move_aside;
    const base::ErrorIdentity* want;
  };
  const std::vector<std::string> product = {"Lumenfield", "Tessel"};
  const std::vector<std::string> tailscale = {"Tailscale"};
  const Case cases[] = {
      {"Lumenfield made a mount point", product, false, 0, Swap::kNextLevel, true, true, &paths::kErrStateMovedAside},
      {"Tessel made a mount point", product, true, 1, Swap::kNextLevel, true, true, &paths::kErrStateMovedAside},
      {"Tessel made a mount point, not moving aside", product, true, 1, Swap::kNextLevel, true, false,
       &paths::kErrStateLink},
      {"Tailscale made a mount point", tailscale, false, 0, Swap::kNextLevel, false, false, &paths::kErrStateLink},
      {"held Lumenfield turned into a mount point", product, true, 1, Swap::kHeldLevel, true, true,
       &paths::kErrStateLink},
  };
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(user, conformance::StandardUser::Create());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scratch = Scratch::Create();
    ASSERT_TRUE(scratch.has_value()) << scratch.error().Message();
    const Scratch& s = **scratch;
    if (c.admins_lumenfield) {
      ASSERT_TRUE(CreateDirectoryW(W(s.In("Lumenfield")).c_str(), nullptr));
    }
    std::optional<base::Result<void>> swapped;
    paths::WalkSeams seams;
    seams.after_step = [&](size_t level) {
      if (level != c.at || swapped) return;
      std::string held = s.program_data;
      for (size_t i = 0; i < level; ++i) held += "\\" + c.elems[i];
      swapped = user->Impersonate([&]() -> base::Result<void> {
        if (c.swap == Swap::kHeldLevel) return SetMountPoint(held, s.target);
        return PlantMountPoint(held + "\\" + c.elems[level], s.target);
      });
    };
    paths::StateDirWalk walk{s.program_data, c.elems};
    auto r = paths::walkStateDirWith(walk, c.rule, RealTrust(), c.move_aside, seams);
    ASSERT_TRUE(swapped.has_value()) << "the seam never ran";
    ASSERT_TRUE(swapped->has_value()) << "the standard user could not make it: " << swapped->error().Message();
    EXPECT_THAT(r, harness::FailedWith(*c.want));
    EXPECT_EQ(Tree(s.target), s.target_before);
  }
}

// A Lumenfield that an elevated walk created has a list that gives standard
// users nothing, so they cannot make it a junction; an empty one of their own
// they can, and a privileged prepare-state moves that aside without following.
// The protected list of the directories the walk creates rests on it.
TEST(WindowsLinksTest, StandardUserAndTheWalksLumenfield) {
  auto scratch = Scratch::Create();
  ASSERT_TRUE(scratch.has_value()) << scratch.error().Message();
  const Scratch& s = **scratch;
  const std::string lumenfield = s.In("Lumenfield");
  auto made = paths::walkStateDirWith({s.program_data, {"Lumenfield"}}, /*rule=*/false, RealTrust(),
                                      /*move_aside=*/true, {});
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  ASSERT_TRUE(IsPlainDirectory(lumenfield));
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(user, conformance::StandardUser::Create());
  auto denied = user->Impersonate([&] { return SetMountPoint(lumenfield, s.target); });
  ASSERT_FALSE(denied.has_value()) << "a standard user made the walk's Lumenfield a junction";
  EXPECT_TRUE(base::IsSystemError(denied.error(), base::WindowsCode(ERROR_ACCESS_DENIED))) << denied.error().Message();
  EXPECT_TRUE(IsPlainDirectory(lumenfield));

  ASSERT_TRUE(RemoveDirectoryW(W(lumenfield).c_str()));
  auto own = user->Impersonate([&] { return PlantMountPoint(lumenfield, s.target); });
  ASSERT_TRUE(own.has_value()) << own.error().Message();
  auto run = RunMigrate(s.program_data, "prepare-state");
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->out, kUnreadable);
  std::vector<std::string> aside = NamesStartingWith(s.program_data, "Lumenfield.untrusted-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(IsReparsePoint(s.In(aside[0])));
  EXPECT_TRUE(IsPlainDirectory(lumenfield));
  EXPECT_EQ(Tree(s.target), s.target_before);
}

// The refusal path only: a link whose owner is trusted (an elevated
// administrator's own mount point or directory symbolic link, which proves
// nothing about the redirection trust policy) at each level is refused, not
// moved and not followed, by the programs and by the walk itself.
TEST(WindowsLinksTest, AdministratorsOwnLinksAreRefusedNotMoved) {
  struct Case {
    std::string level, command;
    bool symlink;
  };
  std::vector<Case> cases;
  for (bool symlink : {false, true}) {
    cases.push_back({"Lumenfield", "prepare-state", symlink});
    cases.push_back({"Lumenfield\\Tessel", "prepare-state", symlink});
    cases.push_back({"Tailscale", "validate-source-state", symlink});
  }
  std::vector<std::string> answers;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.symlink ? "directory symbolic link" : "mount point") + " at " + c.level);
    auto scratch = Scratch::Create();
    ASSERT_TRUE(scratch.has_value()) << scratch.error().Message();
    const Scratch& s = **scratch;
    if (c.level == "Lumenfield\\Tessel") {
      ASSERT_TRUE(CreateDirectoryW(W(s.In("Lumenfield")).c_str(), nullptr));
    }
    const std::string level = s.In(c.level);
    base::Result<void> planted;
    if (c.symlink) {
      if (!CreateSymbolicLinkW(W(level).c_str(), W(s.target).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
        planted = LastError("make a directory symbolic link at " + level);
      }
    } else {
      planted = PlantMountPoint(level, s.target);
    }
    if (planted.has_value() && !IsReparsePoint(level)) planted = base::Error("succeeded, but no reparse point shows");
    if (!planted.has_value()) {
      answers.push_back(std::string(c.symlink ? "CreateSymbolicLinkW" : "FSCTL_SET_REPARSE_POINT") + " at " + c.level +
                        ": " + CodeOf(planted.error()));
      RecordProperty(c.symlink ? "symlink_answer" : "mount_point_answer", CodeOf(planted.error()));
      if (RunningUnderWine()) continue;
      FAIL() << planted.error().Message();
    }
    auto run = RunMigrate(s.program_data, c.command);
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    EXPECT_EQ(run->out, kUnreadable);
    EXPECT_TRUE(IsReparsePoint(level)) << "a trusted link is refused, not moved";
    EXPECT_EQ(Tree(s.target), s.target_before);
    const bool product = c.level != "Tailscale";
    auto walked = paths::walkStateDirWith({s.program_data, product ? std::vector<std::string>{"Lumenfield", "Tessel"}
                                                                   : std::vector<std::string>{"Tailscale"}},
                                          product, RealTrust(), /*move_aside=*/product, {});
    EXPECT_THAT(walked, harness::FailedWith(paths::kErrStateLink, level + " is a link"));
    EXPECT_EQ(Tree(s.target), s.target_before);
  }
  std::string all;
  for (const std::string& a : answers) all += (all.empty() ? "" : "; ") + a;
  CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), std::string(kWineLinks) + " (" + all + ")");
}

// NtCreateFile relative to a held directory, with OBJ_DONT_REPARSE and
// FILE_OPEN_REPARSE_POINT, on a child that is itself a junction: it opens the
// junction or answers STATUS_REPARSE_POINT_ENCOUNTERED, after which the walk
// opens it without OBJ_DONT_REPARSE to judge its owner. Both are handled.
TEST(WindowsLinksTest, OpeningAJunctionRelativeToAHeldHandle) {
  auto scratch = Scratch::Create();
  ASSERT_TRUE(scratch.has_value()) << scratch.error().Message();
  const Scratch& s = **scratch;
  auto parent = OpenHeldLike(s.program_data);
  ASSERT_TRUE(parent.has_value()) << parent.error().Message();
  base::HandleCloser parent_closer(*parent);
  // A plain directory first: what the system says to OBJ_DONT_REPARSE at all.
  ASSERT_TRUE(CreateDirectoryW(W(s.In("Plain")).c_str(), nullptr));
  HANDLE h = INVALID_HANDLE_VALUE;
  NTSTATUS plain = OpenRelative(*parent, "Plain", kHeldAccess, /*dont_reparse=*/true, &h);
  if (NT_SUCCESS(plain)) CloseHandle(h);
  RecordProperty("plain_directory", Hex(static_cast<uint32_t>(plain)));
  // A system that does not know the flag rejects the call, and the walk
  // opens without it.
  const bool knows_dont_reparse = plain != kStatusInvalidParameter;
  if (!RunningUnderWine()) {
    EXPECT_TRUE(NT_SUCCESS(plain) || !knows_dont_reparse) << Hex(static_cast<uint32_t>(plain));
  }

  auto planted = PlantMountPoint(s.In("Junction"), s.target);
  CONFORMANCE_NOT_SHOWN_IF(!planted.has_value() && RunningUnderWine(),
                           std::string(kWineLinks) + " (FSCTL_SET_REPARSE_POINT: " + CodeOf(planted.error()) +
                               "); OBJ_DONT_REPARSE on a plain directory answered " +
                               Hex(static_cast<uint32_t>(plain)));
  ASSERT_TRUE(planted.has_value()) << planted.error().Message();
  // The junction itself, not what it leads to: its own reparse tag.
  auto expect_junction = [&](HANDLE opened) {
    base::HandleCloser closer(opened);
    auto tag = base::AttributeTagOfHandle(opened, "Junction");
    ASSERT_TRUE(tag.has_value()) << tag.error().Message();
    EXPECT_EQ(tag->ReparseTag, IO_REPARSE_TAG_MOUNT_POINT) << "opened, but not the junction itself";
  };
  NTSTATUS status = OpenRelative(*parent, "Junction", kHeldAccess, knows_dont_reparse, &h);
  RecordProperty("junction", Hex(static_cast<uint32_t>(status)));
  if (NT_SUCCESS(status)) {
    expect_junction(h);
    RecordProperty("answer",
                   knows_dont_reparse ? "opened the junction" : "OBJ_DONT_REPARSE unknown; opened without it");
  } else {
    ASSERT_TRUE(knows_dont_reparse && status == kStatusReparsePointEncountered)
        << "neither opened the junction nor STATUS_REPARSE_POINT_ENCOUNTERED: " << Hex(static_cast<uint32_t>(status));
    RecordProperty("answer", "STATUS_REPARSE_POINT_ENCOUNTERED");
    // The walk's next step: the same open without the flag.
    NTSTATUS again = OpenRelative(*parent, "Junction", kHeldAccess, /*dont_reparse=*/false, &h);
    ASSERT_TRUE(NT_SUCCESS(again)) << Hex(static_cast<uint32_t>(again));
    expect_junction(h);
  }
  EXPECT_EQ(Tree(s.target), s.target_before);
  CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), "Wine made a junction, but it is not Windows");
}

// What SetProcessMitigationPolicy answers for the redirection trust policy,
// called as the programs call it at start-up (which ignore a failure): where
// it succeeds, the process then reads the policy back as enforced.
TEST(WindowsLinksTest, RedirectionTrustPolicyAnswer) {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  auto set = reinterpret_cast<startup::SetMitigationPolicyFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetProcessMitigationPolicy")));
  CONFORMANCE_NOT_SHOWN_IF(set == nullptr, "this system has no SetProcessMitigationPolicy");
  const DWORD answer = startup::enforceRedirectionTrust(set);
  RecordProperty("answer", std::to_string(answer));
  CONFORMANCE_NOT_SHOWN_IF(
      RunningUnderWine(),
      "Wine follows no redirection trust policy; SetProcessMitigationPolicy answered " + std::to_string(answer));
  CONFORMANCE_NOT_SHOWN_IF(answer != 0,
                           "this system does not offer the redirection trust policy "
                           "(SetProcessMitigationPolicy answered " +
                               std::to_string(answer) + "); the programs go on without it");
  PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY got = {};
  ASSERT_TRUE(GetProcessMitigationPolicy(GetCurrentProcess(), ProcessRedirectionTrustPolicy, &got, sizeof got))
      << GetLastError();
  EXPECT_EQ(got.EnforceRedirectionTrust, 1u);
}

// ---------------------------------------------------------------------------
// WindowsWalkTest

// A level opened by NtCreateFile with exactly the walk's access answers the
// queries the walk makes of it: its identity, its attributes and reparse tag,
// and its owner.
TEST(WindowsWalkTest, HeldLevelAnswersTheWalksQueries) {
  auto scratch = Scratch::Create();
  ASSERT_TRUE(scratch.has_value()) << scratch.error().Message();
  const Scratch& s = **scratch;
  ASSERT_TRUE(CreateDirectoryW(W(s.In("Lumenfield")).c_str(), nullptr));
  auto parent = OpenHeldLike(s.program_data);
  ASSERT_TRUE(parent.has_value()) << parent.error().Message();
  base::HandleCloser parent_closer(*parent);
  HANDLE h = INVALID_HANDLE_VALUE;
  NTSTATUS status = OpenRelative(*parent, "Lumenfield", kHeldAccess, /*dont_reparse=*/false, &h);
  ASSERT_TRUE(NT_SUCCESS(status)) << Hex(static_cast<uint32_t>(status));
  base::HandleCloser closer(h);
  // The walk's own reading: GetFileInformationByHandle, GetSecurityInfo for
  // the owner, and FileAttributeTagInfo.
  auto facts = base::FactsOfHandle(h, "Lumenfield");
  ASSERT_TRUE(facts.has_value()) << facts.error().Message();
  EXPECT_EQ(facts->kind, base::FileKind::kDirectory);
  EXPECT_FALSE(facts->link);
  EXPECT_TRUE(facts->owner.starts_with("S-1-")) << facts->owner;
  CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), "Wine grants queries on its own terms (all three answered)");
}

// A Lumenfield whose owner, a standard user, protected its list and granted
// only themselves: this elevated administrator cannot open it plainly, reads
// its owner through the backup right, and the privileged prepare-state (here
// and as LocalSystem) moves it aside through ProgramData's right to delete
// children. The walk's backup open of a level that shuts it out rests on it.
TEST(WindowsWalkTest, LevelThatShutsAdministratorsOutIsMovedAside) {
  auto scratch = Scratch::Create();
  ASSERT_TRUE(scratch.has_value()) << scratch.error().Message();
  const Scratch& s = **scratch;
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(user, conformance::StandardUser::Create());
  auto user_sid = winutil::SIDFromString(user->SID());
  ASSERT_TRUE(user_sid.has_value()) << user_sid.error().Message();
  EXPLICIT_ACCESS_W only = {};
  only.grfAccessPermissions = GENERIC_ALL;
  only.grfAccessMode = SET_ACCESS;
  only.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  only.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  only.Trustee.TrusteeType = TRUSTEE_IS_USER;
  only.Trustee.ptstrName = static_cast<LPWSTR>(user_sid->get());
  PACL acl = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &only, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
  std::unique_ptr<ACL, decltype(&LocalFree)> acl_owner(acl, &LocalFree);
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
  auto shut_out = [&](const std::string& dir) {
    return user->Impersonate([&]() -> base::Result<void> {
      SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
      if (!CreateDirectoryW(W(dir).c_str(), &sa)) return LastError("create " + dir);
      return {};
    });
  };
  const std::string lumenfield = s.In("Lumenfield");
  auto created = shut_out(lumenfield);
  ASSERT_TRUE(created.has_value()) << created.error().Message();
  HANDLE plain = CreateFileW(W(lumenfield).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const DWORD plain_error = GetLastError();
  if (plain != INVALID_HANDLE_VALUE) CloseHandle(plain);
  EXPECT_EQ(plain, INVALID_HANDLE_VALUE) << "the list did not shut the administrator out";
  EXPECT_EQ(plain_error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  {
    Privilege backup(SE_BACKUP_NAME);
    ASSERT_TRUE(backup.on()) << "this token holds no backup right";
    HANDLE h =
        CreateFileW(W(lumenfield).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    base::HandleCloser closer(h);
    auto facts = base::FactsOfHandle(h, lumenfield);
    ASSERT_TRUE(facts.has_value()) << facts.error().Message();
    EXPECT_EQ(facts->owner, user->SID());
  }
  auto run = RunMigrate(s.program_data, "prepare-state");
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->out, kUnreadable);
  EXPECT_EQ(NamesStartingWith(s.program_data, "Lumenfield.untrusted-").size(), 1u);
  EXPECT_TRUE(IsPlainDirectory(lumenfield));

  auto second = Scratch::Create();
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  const std::string system_lumenfield = (*second)->In("Lumenfield");
  created = shut_out(system_lumenfield);
  ASSERT_TRUE(created.has_value()) << created.error().Message();
  auto as_system = RunMigrate((*second)->program_data, "prepare-state", /*as_system=*/true);
  CONFORMANCE_NOT_SHOWN_IF(!as_system.has_value() && as_system.error().Is(conformance::kNotShown),
                           "as LocalSystem: " + as_system.error().Message());
  ASSERT_TRUE(as_system.has_value()) << as_system.error().Message();
  EXPECT_EQ(as_system->out, kUnreadable);
  EXPECT_EQ(NamesStartingWith((*second)->program_data, "Lumenfield.untrusted-").size(), 1u);
  EXPECT_TRUE(IsPlainDirectory(system_lumenfield));
}

// Renaming by handle (FileRenameInformation, relative to the parent, the bare
// name) fails for a directory that another process holds open, and for one
// with a file inside held open; the walk then refuses with
// kErrMoveAsideFailed instead of going on.
TEST(WindowsWalkTest, RenamingAHeldDirectoryFails) {
  struct Case {
    const char* name;
    std::string held;  // under Lumenfield's parent
  };
  const Case cases[] = {
      {"the directory held by another process", "Lumenfield"},
      {"a file inside held by another process", "Lumenfield\\held.conf"},
  };
  std::vector<std::string> wine_answers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scratch = Scratch::Create();
    ASSERT_TRUE(scratch.has_value()) << scratch.error().Message();
    const Scratch& s = **scratch;
    ASSERT_TRUE(CreateDirectoryW(W(s.In("Lumenfield")).c_str(), nullptr));
    HANDLE file = CreateFileW(W(s.In("Lumenfield\\held.conf")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    auto holder = HeldByAnotherProcess::Start(s.In(c.held), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(holder.has_value()) << holder.error().Message();
    int asked = 0;
    auto r = paths::walkStateDirWith({s.program_data, {"Lumenfield", "Tessel"}}, /*rule=*/true, RefusingAt(0, asked),
                                     /*move_aside=*/true, {});
    const bool moved = !NamesStartingWith(s.program_data, "Lumenfield.untrusted-").empty();
    if (RunningUnderWine() && (r.has_value() || !r.error().Is(paths::kErrMoveAsideFailed))) {
      wine_answers.push_back(std::string(c.name) + ": " + (moved ? "renamed" : r ? "succeeded" : r.error().Message()));
      continue;
    }
    ASSERT_THAT(r, harness::FailedWith(paths::kErrMoveAsideFailed));
    EXPECT_TRUE(IsDeniedOrShared(r.error())) << r.error().Message();
    RecordProperty(c.held == "Lumenfield" ? "directory_held" : "file_inside_held", CodeOf(r.error()));
    EXPECT_FALSE(moved);
    EXPECT_TRUE(IsPlainDirectory(s.In("Lumenfield")));
    if (RunningUnderWine()) wine_answers.push_back(std::string(c.name) + ": " + CodeOf(r.error()));
  }
  std::string all;
  for (const std::string& a : wine_answers) all += (all.empty() ? "" : "; ") + a;
  CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), "Wine's sharing rules are its own (" + all + ")");
}

// The state directory, held open without delete sharing for a file store's
// life, cannot be renamed by this administrator nor by a standard user, while
// replacing the files inside it still works; and a temporary file made by
// path in it is the entry that the held handle finds under its name (same
// volume serial and file index). The store's proof that each temporary file
// lies in the held directory rests on it.
TEST(WindowsWalkTest, HeldStateDirectoryKeepsItsPlace) {
  auto scratch = Scratch::Create();
  ASSERT_TRUE(scratch.has_value()) << scratch.error().Message();
  const Scratch& s = **scratch;
  harness::ScopedEnv env("ProgramData", s.program_data);
  const std::string tessel = s.In("Lumenfield\\Tessel");
  auto opened = store::NewFileStore([](std::string_view) {}, tessel + "\\server-state.conf");
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  std::unique_ptr<store::StateStore> held_store = std::move(*opened);

  auto rename = [&]() -> base::Result<void> {
    if (!MoveFileExW(W(tessel).c_str(), W(tessel + "-moved").c_str(), 0)) return LastError("rename " + tessel);
    return {};
  };
  auto by_admin = rename();
  ASSERT_FALSE(by_admin.has_value()) << "the administrator renamed the held state directory";
  EXPECT_TRUE(IsDeniedOrShared(by_admin.error())) << by_admin.error().Message();
  RecordProperty("administrator_rename", CodeOf(by_admin.error()));

  // The store's own writes replace its file; so does a plain replace.
  for (uint8_t v : {uint8_t{'a'}, uint8_t{'b'}}) {
    auto written = held_store->WriteState("_machinekey", base::Bytes{v});
    ASSERT_TRUE(written.has_value()) << written.error().Message();
  }
  auto read = held_store->ReadState("_machinekey");
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(**read, base::Bytes{'b'});
  const std::string other = tessel + "\\other.conf";
  const std::string next = other + "." + conformance::NewName();
  const base::Bytes old_content = {'o', 'l', 'd'}, new_content = {'n', 'e', 'w'};
  ASSERT_TRUE(base::WriteFilePlain(other, old_content, 0600).has_value());
  ASSERT_TRUE(base::WriteFilePlain(next, new_content, 0600).has_value());
  ASSERT_TRUE(ReplaceFileW(W(other).c_str(), W(next).c_str(), nullptr, 0, nullptr, nullptr)) << GetLastError();
  auto content = base::ReadFile(other);
  ASSERT_TRUE(content.has_value()) << content.error().Message();
  EXPECT_EQ(*content, new_content);

  // The walk's own hold on the same directory, for the identities.
  std::intptr_t raw = 0;
  auto walked = paths::walkStateDirWith({s.program_data, {"Lumenfield", "Tessel"}}, /*rule=*/true, RealTrust(),
                                        /*move_aside=*/false, {}, &raw);
  ASSERT_TRUE(walked.has_value()) << walked.error().Message();
  HANDLE held = reinterpret_cast<HANDLE>(raw);
  base::HandleCloser held_closer(held);
  const std::string temp_name = "server-state.conf." + conformance::NewName() + ".tmp";
  HANDLE temp = CreateFileW(W(tessel + "\\" + temp_name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(temp, INVALID_HANDLE_VALUE) << GetLastError();
  base::HandleCloser temp_closer(temp);
  auto id_by_name = [&](const std::string& name) -> base::Result<FileID> {
    HANDLE h = INVALID_HANDLE_VALUE;
    NTSTATUS status = OpenRelative(held, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, /*dont_reparse=*/false, &h);
    if (!NT_SUCCESS(status)) return base::Error::FromNtStatus(status, "open " + name);
    base::HandleCloser closer(h);
    return IDOf(h);
  };
  auto made = IDOf(temp);
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  auto entry = id_by_name(temp_name);
  ASSERT_TRUE(entry.has_value()) << entry.error().Message();
  EXPECT_EQ(*entry, *made);
  auto another = id_by_name("other.conf");
  ASSERT_TRUE(another.has_value()) << another.error().Message();
  EXPECT_FALSE(*another == *made) << "two files gave one identity: the comparison shows nothing";

  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(user, conformance::StandardUser::Create());
  auto by_user = user->Impersonate(rename);
  ASSERT_FALSE(by_user.has_value()) << "a standard user renamed the held state directory";
  EXPECT_TRUE(IsDeniedOrShared(by_user.error())) << by_user.error().Message();
  RecordProperty("standard_user_rename", CodeOf(by_user.error()));
  EXPECT_TRUE(IsPlainDirectory(tessel));
  CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), "Wine's sharing rules are its own");
}

}  // namespace
