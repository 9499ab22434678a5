#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <set>

#include "base/file.h"
#include "paths/paths.h"
#include "paths/statedir_win.h"
#include "testing/env.h"
#include "testing/scratch_dir.h"
#include "util/winutil/usersids.h"
#include "util/winutil/utf16.h"
#include "util/winutil/winerror.h"

namespace paths {
namespace {

using testing::ScratchDir;

using testing::RunningUnderWine;
using testing::ScopedEnv;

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
  EXPECT_EQ(ProgramDataPath({"Tailscale", "", "server-state.conf"}),
            "C:\\ProgramData\\Tailscale\\server-state.conf");
}

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "<invalid>";
  std::string out = winutil::FromUTF16(text);
  LocalFree(text);
  return out;
}

PSID SidOf(const std::string& text, std::unique_ptr<void, decltype(&LocalFree)>& owner) {
  PSID sid = nullptr;
  std::wstring w = winutil::ToUTF16(text);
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
  EXPECT_EQ(Entries(acl->get()),
            (std::vector<Entry>{{ACCESS_ALLOWED_ACE_TYPE, inherit, GENERIC_ALL, sids->User},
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
  std::wstring w = winutil::ToUTF16(path);
  DWORD rc = GetNamedSecurityInfoW(
      w.c_str(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
      &group, &dacl, nullptr, &sd);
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
  std::wstring w = winutil::ToUTF16(path);
  ASSERT_EQ(SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  acl, nullptr),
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
    ASSERT_TRUE(CreateDirectoryW(winutil::ToUTF16(path).c_str(), nullptr));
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
    GTEST_SKIP() << "Wine keeps no access list on files: SetNamedSecurityInfoW succeeds, and the "
                    "list read back is made up from the Unix mode (owner and group were checked)";
  }
}

TEST(MkStateDirWinTest, OtherNamesKeepTheirDescriptor) {
  auto dir = ScratchDir::Create("paths");
  ASSERT_TRUE(dir.has_value());
  std::string path = dir->Join("Tailscale");
  ASSERT_TRUE(CreateDirectoryW(winutil::ToUTF16(path).c_str(), nullptr));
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
  EXPECT_TRUE(winutil::IsWindowsError(r.error(), ERROR_DIRECTORY)) << r.error().Message();
  EXPECT_EQ(r.error().Message(), "mkdir " + *file + ": " + winutil::WindowsErrorText(ERROR_DIRECTORY));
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
  EXPECT_EQ(lines,
            std::vector<std::string>{"TryConfigFileMigration failed; MkStateDir: " + mk.error().Message()});
}

}  // namespace
}  // namespace paths
