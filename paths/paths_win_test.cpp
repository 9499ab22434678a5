#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <set>

#include "base/file.h"
#include "base/file_win.h"
#include "base/syserror.h"
#include "base/utf16.h"
#include "harness/env.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"
#include "paths/paths.h"
#include "paths/statedir.h"
#include "paths/statedir_win.h"
#include "util/winutil/owner_win.h"
#include "util/winutil/usersids.h"

namespace paths {
namespace {

using harness::ScratchDir;

using harness::RunningUnderWine;
using harness::ScopedEnv;

TEST(PathsWinTest, StateFilesUnderTheirVariables) {
  struct Case {
    std::string value;
    std::string want;
  };
  const Case cases[] = {
      {"", "Lumenfield\\Tessel\\server-state.conf"},
      {"C:\\ProgramData", "C:\\ProgramData\\Lumenfield\\Tessel\\server-state.conf"},
      {"C:\\ProgramData\\\\", "C:\\ProgramData\\Lumenfield\\Tessel\\server-state.conf"},
      {"C:/Data/", "C:\\Data\\Lumenfield\\Tessel\\server-state.conf"},
      {"\xc3\x9c\\Daten", "\xc3\x9c\\Daten\\Lumenfield\\Tessel\\server-state.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    {
      ScopedEnv env("ProgramData", c.value);
      EXPECT_EQ(DefaultTailscaledStateFile(), c.want);
    }
    {
      ScopedEnv env("LocalAppData", c.value);
      EXPECT_EQ(LegacyStateFilePath(), c.want);
    }
  }
  ScopedEnv env("ProgramData", "C:\\ProgramData");
  EXPECT_EQ(ProgramDataPath({"Tailscale", "", "server-state.conf"}), "C:\\ProgramData\\Tailscale\\server-state.conf");
}

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "<invalid>";
  std::string out = base::FromUTF16(text);
  LocalFree(text);
  return out;
}

PSID SidOf(const std::string& text, std::unique_ptr<void, decltype(&LocalFree)>& owner) {
  PSID sid = nullptr;
  std::wstring w = base::ToUTF16(text);
  EXPECT_TRUE(ConvertStringSidToSidW(w.c_str(), &sid)) << text;
  owner.reset(sid);
  return sid;
}

struct Entry {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  std::string sid;
  friend bool operator==(const Entry&, const Entry&) = default;
};

std::vector<Entry> Entries(const ACL* acl) {
  std::vector<Entry> out;
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(const_cast<ACL*>(acl), i, reinterpret_cast<void**>(&ace))) continue;
    out.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask, SidText(&ace->SidStart)});
  }
  return out;
}

// The list itself, as built before it is written: Wine keeps no access list
// on files, so this is where its content can be checked there.
TEST(MkStateDirWinTest, AccessListHoldsExactlyUserAndAdministrators) {
  auto sids = winutil::GetCurrentUserSIDs();
  ASSERT_TRUE(sids.has_value()) << sids.error().Message();
  std::unique_ptr<void, decltype(&LocalFree)> user_owner(nullptr, &LocalFree);
  std::unique_ptr<void, decltype(&LocalFree)> admins_owner(nullptr, &LocalFree);
  PSID user = SidOf(sids->User, user_owner);
  PSID admins = SidOf("S-1-5-32-544", admins_owner);
  auto acl = stateDirAcl(user, admins);
  ASSERT_TRUE(acl.has_value()) << acl.error().Message();
  const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  EXPECT_EQ(inherit, 3);
  EXPECT_EQ(Entries(acl->get()), (std::vector<Entry>{{ACCESS_ALLOWED_ACE_TYPE, inherit, GENERIC_ALL, sids->User},
                                                     {ACCESS_ALLOWED_ACE_TYPE, inherit, GENERIC_ALL, "S-1-5-32-544"}}));
}

struct Descriptor {
  std::string owner, group;
  bool is_protected = false;
  std::vector<Entry> entries;
};

Descriptor ReadDescriptor(const std::string& path) {
  Descriptor d;
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring w = base::ToUTF16(path);
  DWORD rc = GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                   &owner, &group, &dacl, nullptr, &sd);
  EXPECT_EQ(rc, ERROR_SUCCESS) << path;
  if (rc != ERROR_SUCCESS) return d;
  std::unique_ptr<void, decltype(&LocalFree)> owned(sd, &LocalFree);
  d.owner = SidText(owner);
  d.group = SidText(group);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  d.is_protected = (control & SE_DACL_PROTECTED) != 0;
  d.entries = Entries(dacl);
  return d;
}

// Gives `path` an extra, unprotected entry for Everyone.
void AddEveryone(const std::string& path) {
  EXPLICIT_ACCESS_W ea = {};
  ea.grfAccessPermissions = GENERIC_READ;
  ea.grfAccessMode = GRANT_ACCESS;
  ea.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  ea.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  ea.Trustee.ptstrName = const_cast<wchar_t*>(L"EVERYONE");
  PACL acl = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &ea, nullptr, &acl), ERROR_SUCCESS);
  std::unique_ptr<ACL, decltype(&LocalFree)> owned(acl, &LocalFree);
  std::wstring w = base::ToUTF16(path);
  ASSERT_EQ(SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr),
            ERROR_SUCCESS);
}

// Owner, group and a protected list of the user and the Administrators only,
// whatever the directory had before. Windows may store each inheritable
// entry as an effective and an inherit-only pair, so the check is on who is
// in the list.
TEST(MkStateDirWinTest, RuleReplacesTheDescriptorOfTessel) {
  auto sids = winutil::GetCurrentUserSIDs();
  ASSERT_TRUE(sids.has_value()) << sids.error().Message();
  bool wine_keeps_no_list = false;
  for (const char* name : {"Tessel", "TESSEL", "tessel"}) {
    SCOPED_TRACE(name);
    auto dir = ScratchDir::Create("paths");
    ASSERT_TRUE(dir.has_value());
    std::string path = dir->Join(name);
    ASSERT_TRUE(CreateDirectoryW(base::ToUTF16(path).c_str(), nullptr));
    AddEveryone(path);
    auto r = MkStateDir(path);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    Descriptor d = ReadDescriptor(path);
    EXPECT_EQ(d.owner, sids->User);
    EXPECT_EQ(d.group, sids->PrimaryGroup);
    if (!d.is_protected && RunningUnderWine()) {
      wine_keeps_no_list = true;
      continue;
    }
    EXPECT_TRUE(d.is_protected);
    std::set<std::string> trustees;
    for (const Entry& e : d.entries) {
      EXPECT_EQ(e.type, ACCESS_ALLOWED_ACE_TYPE);
      EXPECT_EQ(e.flags & INHERITED_ACE, 0);
      trustees.insert(e.sid);
    }
    EXPECT_EQ(trustees, (std::set<std::string>{sids->User, "S-1-5-32-544"}));
  }
  if (wine_keeps_no_list) {
    GTEST_SKIP() << "Wine keeps no access list on files: SetSecurityInfo succeeds, and the "
                    "list read back is made up from the Unix mode (owner and group were checked)";
  }
}

// What a handle shows decides, not the name: facts as Windows gives them for a
// junction or a directory of a standard user, which Wine cannot make, with
// the Administrators group's members given.
TEST(StateDirDecisionWinTest, RefusalsOnTheHandlesFacts) {
  const std::string me = "S-1-5-21-7-7-7-1000";
  const std::string other_admin = "S-1-5-21-7-7-7-500";
  winutil::AdministratorsView view{me, true,
                                   [&](const std::string& sid) -> base::Result<bool> { return sid == other_admin; }};
  OwnerTrust trust = [&](const std::string& sid) { return winutil::isTrustedOwnerIn(sid, view); };
  const base::ErrorIdentity* const kAccepted = nullptr;
  const base::ErrorIdentity* const kNotDirectory = &base::kSystemError;
  struct Case {
    const char* name;
    DWORD attributes;
    bool disk_file;
    std::string owner;
    bool want_dir;
    const base::ErrorIdentity* want;
  };
  const DWORD kDir = FILE_ATTRIBUTE_DIRECTORY;
  const DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  const Case cases[] = {
      {"directory of the local system", kDir, false, "S-1-5-18", true, kAccepted},
      {"directory of this administrator", kDir, false, me, true, kAccepted},
      {"directory of another administrator", kDir, false, other_admin, true, kAccepted},
      {"junction of the local system", kDir | kReparse, false, "S-1-5-18", true, &kErrStateLink},
      {"junction of a standard user", kDir | kReparse, false, "S-1-5-21-7-7-7-1001", true, &kErrStateLink},
      {"directory of a standard user", kDir, false, "S-1-5-21-7-7-7-1001", true, &kErrUntrustedOwner},
      {"directory of the Users group", kDir, false, "S-1-5-32-545", true, &kErrUntrustedOwner},
      {"file where a directory belongs", FILE_ATTRIBUTE_ARCHIVE, true, "S-1-5-18", true, kNotDirectory},
      {"state file of the local system", FILE_ATTRIBUTE_ARCHIVE, true, "S-1-5-18", false, kAccepted},
      {"state file that is a link", FILE_ATTRIBUTE_ARCHIVE | kReparse, true, "S-1-5-18", false, &kErrStateLink},
      {"state file of a standard user", FILE_ATTRIBUTE_NORMAL, true, "S-1-5-21-7-7-7-1001", false, &kErrUntrustedOwner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = checkOpened("C:\\ProgramData\\Lumenfield", base::FactsFrom(c.attributes, c.disk_file, c.owner),
                           c.want_dir, trust);
    if (c.want == kAccepted) {
      EXPECT_TRUE(got.has_value()) << got.error().Message();
      continue;
    }
    ASSERT_THAT(got, harness::FailedWith(*c.want));
    if (c.want == kNotDirectory) {
      EXPECT_TRUE(base::IsSystemError(got.error(), base::WindowsCode(ERROR_DIRECTORY)));
    }
  }
}

// A new state directory is made with its descriptor: owner and group of the
// token from the start.
TEST(MkStateDirWinTest, NewStateDirectoryIsMadeWithItsDescriptor) {
  auto sids = winutil::GetCurrentUserSIDs();
  ASSERT_TRUE(sids.has_value()) << sids.error().Message();
  auto dir = ScratchDir::Create("paths");
  ASSERT_TRUE(dir.has_value());
  std::string path = dir->Join("Lumenfield") + "\\Tessel";
  auto r = MkStateDir(path);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  Descriptor d = ReadDescriptor(path);
  EXPECT_EQ(d.owner, sids->User);
  EXPECT_EQ(d.group, sids->PrimaryGroup);
  if (!d.is_protected && RunningUnderWine()) {
    GTEST_SKIP() << "Wine keeps no access list on files (owner and group were checked)";
  }
  EXPECT_TRUE(d.is_protected);
}

// The real walk under a ProgramData of its own: every directory it makes has
// an owner that the rule trusts, and the state file it reads too.
TEST(MkStateDirWinTest, WalkBelowProgramDataAndStateFile) {
  auto dir = ScratchDir::Create("paths");
  ASSERT_TRUE(dir.has_value());
  ScopedEnv env("ProgramData", dir->path());
  for (const char* sub : {"Lumenfield\\Tessel", "Tailscale"}) {
    SCOPED_TRACE(sub);
    std::string path = dir->Join(sub);
    auto r = MkStateDir(path);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    auto again = MkStateDir(path);
    ASSERT_TRUE(again.has_value()) << again.error().Message();
  }
  auto file = dir->WriteFile("Tailscale\\server-state.conf", "{}");
  ASSERT_TRUE(file.has_value());
  auto read = ReadStateFile(*file);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(std::string(read->begin(), read->end()), "{}");
  auto missing = ReadStateFile(dir->Join("Tailscale\\none.conf"));
  EXPECT_THAT(missing, harness::FailedWith(base::kErrNotExist));
}

TEST(MkStateDirWinTest, OtherNamesKeepTheirDescriptor) {
  auto dir = ScratchDir::Create("paths");
  ASSERT_TRUE(dir.has_value());
  std::string path = dir->Join("Tailscale");
  ASSERT_TRUE(CreateDirectoryW(base::ToUTF16(path).c_str(), nullptr));
  AddEveryone(path);
  Descriptor before = ReadDescriptor(path);
  ASSERT_TRUE(MkStateDir(path).has_value());
  Descriptor after = ReadDescriptor(path);
  EXPECT_EQ(after.owner, before.owner);
  EXPECT_EQ(after.is_protected, before.is_protected);
  EXPECT_EQ(after.entries, before.entries);
}

TEST(MkStateDirWinTest, FileInTheWayIsNotADirectory) {
  auto dir = ScratchDir::Create("paths");
  ASSERT_TRUE(dir.has_value());
  auto file = dir->WriteFile("Tessel", "x");
  ASSERT_TRUE(file.has_value());
  auto r = MkStateDir(*file);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::IsSystemError(r.error(), base::WindowsCode(ERROR_DIRECTORY))) << r.error().Message();
  EXPECT_EQ(r.error().Message(), "mkdir " + *file + ": " + base::SystemErrorText(base::WindowsCode(ERROR_DIRECTORY)));
}

// Here a file in the way makes the new path's look-up report a missing
// path, so the state directory is what fails.
TEST(TryConfigFileMigrationWinTest, FileInThePlaceOfTheStateDirectory) {
  auto dir = ScratchDir::Create("paths");
  ASSERT_TRUE(dir.has_value());
  auto old_path = dir->WriteFile("old.conf", "old state");
  ASSERT_TRUE(old_path.has_value());
  ASSERT_TRUE(dir->WriteFile("Tessel", "a file where the directory belongs").has_value());
  std::string new_path = dir->Join("Tessel") + "\\server-state.conf";
  auto mk = MkStateDir(dir->Join("Tessel"));
  ASSERT_FALSE(mk.has_value());
  std::vector<std::string> lines;
  auto logf = [&](std::string_view l) { lines.emplace_back(l); };
  EXPECT_EQ(TryConfigFileMigration(logf, *old_path, new_path), *old_path);
  EXPECT_EQ(lines, std::vector<std::string>{"TryConfigFileMigration failed; MkStateDir: " + mk.error().Message()});
}

}  // namespace
}  // namespace paths
