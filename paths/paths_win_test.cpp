#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "base/file.h"
#include "base/file_win.h"
#include "base/syserror.h"
#include "base/utf16.h"
#include "harness/env.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"
#include "paths/paths.h"
#include "paths/statedir_internal.h"
#include "paths/statedir_win.h"
#include "util/winutil/owner.h"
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
  // An empty variable leaves a relative path, repeated or trailing separators collapse, and
  // forward slashes become backslashes. The last case has a letter outside ASCII, which must come
  // back from the environment unchanged.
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
      // Each variable gets its own scope, so that the ProgramData override has ended before
      // LocalAppData is set and each path is tied to its own variable.
      ScopedEnv env("ProgramData", c.value);
      EXPECT_EQ(DefaultTailscaledStateFile(), c.want);
    }
    {
      ScopedEnv env("LocalAppData", c.value);
      EXPECT_EQ(LegacyStateFilePath(), c.want);
    }
  }
  ScopedEnv env("ProgramData", "C:\\ProgramData");
  // The empty element is dropped and leaves no doubled separator.
  EXPECT_EQ(ProgramDataPath({"Tailscale", "", "server-state.conf"}), "C:\\ProgramData\\Tailscale\\server-state.conf");
}

std::string SIDText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "<invalid>";
  std::string out = base::FromUTF16(text);
  LocalFree(text);
  return out;
}

PSID SIDOf(const std::string& text, std::unique_ptr<void, decltype(&LocalFree)>& owner) {
  PSID sid = nullptr;
  std::wstring w = base::ToUTF16(text);
  EXPECT_TRUE(ConvertStringSidToSidW(w.c_str(), &sid)) << text;
  owner.reset(sid);
  return sid;
}

// The SID is kept as text because comparing PSID values would compare addresses.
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
    out.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask, SIDText(&ace->SidStart)});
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
  PSID user = SIDOf(sids->User, user_owner);
  PSID admins = SIDOf("S-1-5-32-544", admins_owner);
  auto acl = stateDirACL(user, admins);
  ASSERT_TRUE(acl.has_value()) << acl.error().Message();
  const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  EXPECT_EQ(inherit, 3);
  EXPECT_EQ(Entries(acl->get()), (std::vector<Entry>{{ACCESS_ALLOWED_ACE_TYPE, inherit, GENERIC_ALL, sids->User},
                                                     {ACCESS_ALLOWED_ACE_TYPE, inherit, GENERIC_ALL, "S-1-5-32-544"}}));
}

// The rule's owner for tokens that Wine cannot give: an administrator's
// elevated token and the local system's get the Administrators group, which
// the owner rule trusts whoever later asks; a standard user's token keeps its
// user. The first entry is the token's user in each case.
TEST(MkStateDirWinTest, RuleOwnerForEachKindOfToken) {
  struct Case {
    const char* name;
    winutil::UserSIDs sids;
    bool privileged;
    std::string want_owner;
  };
  const Case cases[] = {
      {"elevated administrator", {"S-1-5-21-7-7-7-500", "S-1-5-21-7-7-7-513"}, true, "S-1-5-32-544"},
      {"local system", {"S-1-5-18", "S-1-5-18"}, true, "S-1-5-32-544"},
      {"standard user", {"S-1-5-21-7-7-7-1001", "S-1-5-21-7-7-7-513"}, false, "S-1-5-21-7-7-7-1001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = stateDirSecurityFor(c.sids, c.privileged);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    PSID owner = nullptr, group = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(&(*s)->descriptor, &owner, &defaulted));
    ASSERT_TRUE(GetSecurityDescriptorGroup(&(*s)->descriptor, &group, &defaulted));
    EXPECT_EQ(SIDText(owner), c.want_owner);
    EXPECT_EQ(SIDText((*s)->owner), c.want_owner);
    EXPECT_EQ(SIDText(group), c.sids.PrimaryGroup);
    std::vector<Entry> entries = Entries((*s)->acl.get());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].sid, c.sids.User);
    EXPECT_EQ(entries[1].sid, "S-1-5-32-544");

    // The directories above it: same owner, a protected list that no
    // standard user can write through, whoever created them.
    PSECURITY_DESCRIPTOR walk_sd = &(*s)->walk_descriptor;
    ASSERT_TRUE(GetSecurityDescriptorOwner(walk_sd, &owner, &defaulted));
    EXPECT_EQ(SIDText(owner), c.want_owner);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(walk_sd, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    BOOL present = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(walk_sd, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    std::vector<Entry> want = {{ACCESS_ALLOWED_ACE_TYPE, inherit, GENERIC_ALL, "S-1-5-18"},
                               {ACCESS_ALLOWED_ACE_TYPE, inherit, GENERIC_ALL, "S-1-5-32-544"}};
    if (!c.privileged) want.push_back({ACCESS_ALLOWED_ACE_TYPE, inherit, GENERIC_ALL, c.sids.User});
    EXPECT_EQ(Entries(dacl), want);
  }
}

// A level that becomes a link after its check, as a junction made of an
// empty directory would, stops the walk at the next re-reading of the held
// levels: nothing is created below it. Wine cannot make a junction, so the
// re-read tag is turned into one; a reparse point that is no link does not
// stop the walk.
TEST(MkStateDirWinTest, LevelTurnedIntoALinkAfterItsCheck) {
  const std::vector<std::string> elems = {"Lumenfield", "Sub", "Tessel"};
  struct Case {
    const char* name;
    DWORD tag;
    bool refused;
  };
  const Case kinds[] = {
      {"junction", IO_REPARSE_TAG_MOUNT_POINT, true},
      {"symbolic link", IO_REPARSE_TAG_SYMLINK, true},
      {"cloud placeholder", IO_REPARSE_TAG_CLOUD_6, false},
  };
  OwnerTrust trust = [](const std::string&) -> base::Result<bool> { return true; };
  for (const Case& kind : kinds) {
    for (size_t flip = 0; flip <= elems.size(); ++flip) {
      SCOPED_TRACE(std::string(kind.name) + " at level " + std::to_string(flip));
      auto dir = ScratchDir::Create("paths");
      ASSERT_TRUE(dir.has_value());
      StateDirWalk walk{dir->path(), elems};
      bool flipped = false;
      std::vector<size_t> steps;
      WalkSeams seams;
      seams.after_step = [&](size_t level) {
        steps.push_back(level);
        if (level == flip) flipped = true;
      };
      seams.read_tag = [&](HANDLE h, size_t level) -> base::Result<FILE_ATTRIBUTE_TAG_INFO> {
        FILE_ATTRIBUTE_TAG_INFO info = TRY(base::AttributeTagOfHandle(h, "level"));
        if (flipped && level == flip) {
          info.FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
          info.ReparseTag = kind.tag;
        }
        return info;
      };
      auto r = walkStateDirWith(walk, /*rule=*/true, trust, /*move_aside=*/false, seams);
      std::string level_path = dir->path();
      for (size_t i = 0; i < flip; ++i) level_path += "\\" + elems[i];
      if (!kind.refused) {
        EXPECT_TRUE(r.has_value()) << r.error().Message();
        EXPECT_EQ(steps, (std::vector<size_t>{0, 1, 2, 3}));
        continue;
      }
      EXPECT_THAT(r, harness::FailedWith(kErrStateLink, level_path + " is a link"));
      ASSERT_FALSE(steps.empty());
      EXPECT_EQ(steps.back(), flip);
      if (flip < elems.size()) {
        EXPECT_THAT(base::Stat(level_path + "\\" + elems[flip]), harness::FailedWith(base::kErrNotExist));
      }
    }
  }
}

struct Descriptor {
  std::string owner, group;
  bool is_protected = false;
  std::vector<Entry> entries;
};

// The owner that the rule writes for this process's token, as read back.
// Wine accepts any owner and keeps none: it reports the user it runs as for
// every file.
std::string RuleOwner(const winutil::UserSIDs& sids) {
  if (RunningUnderWine()) return sids.User;
  return winutil::RunsPrivileged().value_or(false) ? "S-1-5-32-544" : sids.User;
}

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
  d.owner = SIDText(owner);
  d.group = SIDText(group);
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
  // The structure takes a non-const pointer, hence the cast; the name is only read.
  ea.Trustee.ptstrName = const_cast<wchar_t*>(L"EVERYONE");
  PACL acl = nullptr;
  // No old list is passed in, so the new one holds this entry alone.
  ASSERT_EQ(SetEntriesInAclW(1, &ea, nullptr, &acl), ERROR_SUCCESS);
  std::unique_ptr<ACL, decltype(&LocalFree)> owned(acl, &LocalFree);
  std::wstring w = base::ToUTF16(path);
  // Without the PROTECTED flag the list stays open to inheritance, which gives the rule something
  // to change. A failed ASSERT leaves only this helper, and the calling test goes on.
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
    EXPECT_EQ(d.owner, RuleOwner(*sids));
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
    DWORD tag;
    bool disk_file;
    std::string owner;
    bool want_dir;
    const base::ErrorIdentity* want;
  };
  const DWORD kDir = FILE_ATTRIBUTE_DIRECTORY;
  const DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  const DWORD kJunction = IO_REPARSE_TAG_MOUNT_POINT;
  const DWORD kSymlink = IO_REPARSE_TAG_SYMLINK;
  const Case cases[] = {
      {"directory of the local system", kDir, 0, false, "S-1-5-18", true, kAccepted},
      {"directory of this administrator", kDir, 0, false, me, true, kAccepted},
      {"directory of another administrator", kDir, 0, false, other_admin, true, kAccepted},
      {"junction of the local system", kDir | kReparse, kJunction, false, "S-1-5-18", true, &kErrStateLink},
      {"junction of a standard user", kDir | kReparse, kJunction, false, "S-1-5-21-7-7-7-1001", true, &kErrStateLink},
      {"directory symbolic link", kDir | kReparse, kSymlink, false, "S-1-5-18", true, &kErrStateLink},
      {"directory kept in the cloud", kDir | kReparse, IO_REPARSE_TAG_CLOUD_6, false, "S-1-5-18", true, kAccepted},
      {"directory of a standard user", kDir, 0, false, "S-1-5-21-7-7-7-1001", true, &kErrUntrustedOwner},
      {"directory of the Users group", kDir, 0, false, "S-1-5-32-545", true, &kErrUntrustedOwner},
      {"file where a directory belongs", FILE_ATTRIBUTE_ARCHIVE, 0, true, "S-1-5-18", true, kNotDirectory},
      {"state file of the local system", FILE_ATTRIBUTE_ARCHIVE, 0, true, "S-1-5-18", false, kAccepted},
      {"state file that is a link", FILE_ATTRIBUTE_ARCHIVE | kReparse, kSymlink, true, "S-1-5-18", false,
       &kErrStateLink},
      {"deduplicated state file", FILE_ATTRIBUTE_ARCHIVE | kReparse, IO_REPARSE_TAG_DEDUP, true, "S-1-5-18", false,
       kAccepted},
      {"state file of a standard user", FILE_ATTRIBUTE_NORMAL, 0, true, "S-1-5-21-7-7-7-1001", false,
       &kErrUntrustedOwner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = checkOpened("C:\\ProgramData\\Lumenfield", base::FactsFrom(c.attributes, c.tag, c.disk_file, c.owner),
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
  EXPECT_EQ(d.owner, RuleOwner(*sids));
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
  // With the scratch directory as ProgramData, the walk starts there and checks each level below
  // it; "Lumenfield\Tessel" has two levels and "Tailscale" one.
  ScopedEnv env("ProgramData", dir->path());
  for (const char* sub : {"Lumenfield\\Tessel", "Tailscale"}) {
    SCOPED_TRACE(sub);
    std::string path = dir->Join(sub);
    auto r = MkStateDir(path);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    // The second call finds the directories in place, so what the first call made must pass the
    // checks on existing ones.
    auto again = MkStateDir(path);
    ASSERT_TRUE(again.has_value()) << again.error().Message();
  }
  // Needs the "Tailscale" directory that the loop above has made.
  auto file = dir->WriteFile("Tailscale\\server-state.conf", "{}");
  ASSERT_TRUE(file.has_value());
  auto read = ReadStateFile(*file);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(std::string(read->begin(), read->end()), "{}");
  auto missing = ReadStateFile(dir->Join("Tailscale\\none.conf"));
  // A missing file keeps its own identity, so callers can tell it from a refused one.
  EXPECT_THAT(missing, harness::FailedWith(base::kErrNotExist));
}

TEST(MkStateDirWinTest, OtherNamesKeepTheirDescriptor) {
  auto dir = ScratchDir::Create("paths");
  ASSERT_TRUE(dir.has_value());
  std::string path = dir->Join("Tailscale");
  ASSERT_TRUE(CreateDirectoryW(base::ToUTF16(path).c_str(), nullptr));
  AddEveryone(path);
  // Read after the extra entry is added, so that this entry must survive too. Comparing before
  // with after also works under Wine, whatever list it reports.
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
  ASSERT_THAT(r, harness::FailedWithCode(base::WindowsCode(ERROR_DIRECTORY)));
  EXPECT_EQ(r.error().Message(), "mkdir " + *file + ": " + base::SystemErrorText(base::WindowsCode(ERROR_DIRECTORY)));
}

// The names in `dir` that start with `prefix`.
std::vector<std::string> NamesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(base::ToUTF16(dir + "\\*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::string name = base::FromUTF16(data.cFileName);
    if (name != "." && name != ".." && name.starts_with(prefix)) out.push_back(name);
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return out;
}

// A trust that refuses the owner at its `refuse`-th question only: Wine
// gives every file the same owner, so the questions pick the level.
OwnerTrust RefusingAt(int refuse, int& asked) {
  return [refuse, &asked](const std::string&) -> base::Result<bool> { return asked++ != refuse; };
}

// A privileged walk moves a level with an untrusted owner aside by handle,
// with what it holds left unread where it was, creates the level afresh and
// goes on to the end; without moving aside the same level is refused.
TEST(MkStateDirWinTest, UntrustedLevelIsMovedAsideUnread) {
  struct Case {
    const char* name;
    bool tessel_is_file;
    int refuse;
    bool move_aside;
    std::string moved;
  };
  const Case cases[] = {
      {"the product's parent directory", false, 0, true, "Lumenfield"},
      {"the state directory", false, 1, true, "Lumenfield\\Tessel"},
      {"a file in the state directory's place", true, 1, true, "Lumenfield\\Tessel"},
      {"the state directory, not moving aside", false, 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = ScratchDir::Create("paths");
    ASSERT_TRUE(dir.has_value());
    ASSERT_TRUE(CreateDirectoryW(base::ToUTF16(dir->Join("Lumenfield")).c_str(), nullptr));
    if (c.tessel_is_file) {
      ASSERT_TRUE(dir->WriteFile("Lumenfield\\Tessel", "planted").has_value());
    } else {
      ASSERT_TRUE(CreateDirectoryW(base::ToUTF16(dir->Join("Lumenfield\\Tessel")).c_str(), nullptr));
      ASSERT_TRUE(dir->WriteFile("Lumenfield\\Tessel\\server-state.conf", "planted").has_value());
    }
    int asked = 0;
    StateDirWalk walk{dir->path(), {"Lumenfield", "Tessel"}};
    auto r = walkStateDirWith(walk, /*rule=*/true, RefusingAt(c.refuse, asked), c.move_aside, {});
    if (!c.move_aside) {
      EXPECT_THAT(r, harness::FailedWith(kErrUntrustedOwner));
      EXPECT_EQ(dir->ReadFile("Lumenfield\\Tessel\\server-state.conf").value_or(""), "planted");
      continue;
    }
    const std::string moved = dir->Join(c.moved);
    const std::string parent = DirOf(moved);
    const std::string name = c.moved.substr(c.moved.rfind('\\') + 1);
    std::vector<std::string> aside = NamesStartingWith(parent, name + ".untrusted-");
    ASSERT_EQ(aside.size(), 1u) << (r ? "succeeded" : r.error().Message());
    EXPECT_THAT(r, harness::FailedWith(kErrStateMovedAside, moved + " had an untrusted owner and was moved aside to " +
                                                                parent + "\\" + aside[0]));
    // Moved whole and unread; the fresh level is an empty directory.
    std::string planted =
        c.tessel_is_file ? aside[0] : aside[0] + "\\" + (c.refuse == 0 ? "Tessel\\" : "") + "server-state.conf";
    std::ifstream in(parent + "\\" + planted, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "planted");
    auto fresh = base::Stat(dir->Join("Lumenfield\\Tessel"));
    ASSERT_TRUE(fresh.has_value()) << fresh.error().Message();
    EXPECT_EQ(fresh->kind, base::FileKind::kDirectory);
    EXPECT_EQ(NamesStartingWith(dir->Join("Lumenfield\\Tessel"), ""), std::vector<std::string>{});
    // Once moved, the level is trusted and the walk goes on to the end.
    auto again = walkStateDirWith(walk, /*rule=*/true, RefusingAt(-1, asked), true, {});
    EXPECT_TRUE(again.has_value()) << again.error().Message();
  }
}

// A level whose access list grants administrators nothing (its owner can make
// it so) is opened for backup only to read its owner: an untrusted one is
// still moved aside; a trusted one, or one found without moving aside, is
// refused with the system's access-denied error, and nothing is moved.
TEST(MkStateDirWinTest, LevelThatShutsAdministratorsOutIsStillJudged) {
  struct Case {
    const char* name;
    int refuse;  // which question of the owner is answered "untrusted"; -1: none
    bool move_aside;
    bool moved;
  };
  const Case cases[] = {
      {"an untrusted owner", 0, true, true},
      {"a trusted owner", -1, true, false},
      {"an untrusted owner, not moving aside", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = ScratchDir::Create("paths");
    ASSERT_TRUE(dir.has_value());
    ASSERT_TRUE(CreateDirectoryW(base::ToUTF16(dir->Join("Lumenfield")).c_str(), nullptr));
    ASSERT_TRUE(dir->WriteFile("Lumenfield\\planted.conf", "planted").has_value());
    int asked = 0;
    bool denied = false;
    WalkSeams seams;
    // The first open of Lumenfield is refused as its list would refuse it.
    seams.deny_open = [&](size_t level) { return level == 1 && !std::exchange(denied, true); };
    StateDirWalk walk{dir->path(), {"Lumenfield", "Tessel"}};
    auto r = walkStateDirWith(walk, /*rule=*/true, RefusingAt(c.refuse, asked), c.move_aside, seams);
    std::vector<std::string> aside = NamesStartingWith(dir->path(), "Lumenfield.untrusted-");
    if (c.moved) {
      EXPECT_THAT(r, harness::FailedWith(kErrStateMovedAside));
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(dir->ReadFile(aside[0] + "\\planted.conf").value_or(""), "planted");
    } else {
      EXPECT_TRUE(!r && base::IsSystemError(r.error(), base::WindowsCode(ERROR_ACCESS_DENIED)))
          << (r ? "succeeded" : r.error().Message());
      EXPECT_EQ(aside, std::vector<std::string>{});
      EXPECT_EQ(dir->ReadFile("Lumenfield\\planted.conf").value_or(""), "planted");
    }
  }
}

// A level that cannot be moved aside, here because another process holds it
// open without delete sharing, is refused with the system's reason kept.
TEST(MkStateDirWinTest, MoveAsideThatFailsIsRefused) {
  auto dir = ScratchDir::Create("paths");
  ASSERT_TRUE(dir.has_value());
  std::string lumenfield = dir->Join("Lumenfield");
  ASSERT_TRUE(CreateDirectoryW(base::ToUTF16(lumenfield).c_str(), nullptr));
  HANDLE holder =
      CreateFileW(base::ToUTF16(lumenfield).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  base::HandleCloser closer(holder);
  int asked = 0;
  StateDirWalk walk{dir->path(), {"Lumenfield", "Tessel"}};
  auto r = walkStateDirWith(walk, /*rule=*/true, RefusingAt(0, asked), /*move_aside=*/true, {});
  EXPECT_THAT(r, harness::FailedWith(kErrMoveAsideFailed));
  EXPECT_THAT(r, harness::FailedWithCode(base::WindowsCode(ERROR_SHARING_VIOLATION)));
  EXPECT_TRUE(NamesStartingWith(dir->path(), "Lumenfield.untrusted-").empty());
  EXPECT_THAT(base::Stat(lumenfield + "\\Tessel"), harness::FailedWith(base::kErrNotExist));
}

// An owner that cannot be decided is refused with its own cause, even by a
// walk that moves untrusted levels aside, and nothing is moved.
TEST(MkStateDirWinTest, UndecidedOwnerIsRefusedNotMoved) {
  for (bool move_aside : {false, true}) {
    SCOPED_TRACE(move_aside ? "moving aside" : "not moving aside");
    auto dir = ScratchDir::Create("paths");
    ASSERT_TRUE(dir.has_value());
    ASSERT_TRUE(CreateDirectoryW(base::ToUTF16(dir->Join("Lumenfield")).c_str(), nullptr));
    OwnerTrust undecided = [](const std::string& sid) -> base::Result<bool> {
      return base::Error("owner " + sid + " unknown", winutil::kErrOwnerUndecided);
    };
    StateDirWalk walk{dir->path(), {"Lumenfield", "Tessel"}};
    auto r = walkStateDirWith(walk, /*rule=*/true, undecided, move_aside, {});
    EXPECT_THAT(r, harness::FailedWith(winutil::kErrOwnerUndecided));
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().Is(kErrUntrustedOwner));
    EXPECT_TRUE(NamesStartingWith(dir->path(), "Lumenfield.untrusted-").empty());
    EXPECT_THAT(base::Stat(dir->Join("Lumenfield\\Tessel")), harness::FailedWith(base::kErrNotExist));
  }
}

// Another run moved the level aside first and made it afresh: this walk
// finds the fresh, trusted directory, moves nothing and goes on.
TEST(MkStateDirWinTest, LevelMovedByAnotherRunMeanwhile) {
  auto dir = ScratchDir::Create("paths");
  ASSERT_TRUE(dir.has_value());
  std::string lumenfield = dir->Join("Lumenfield");
  ASSERT_TRUE(CreateDirectoryW(base::ToUTF16(lumenfield).c_str(), nullptr));
  int asked = 0;
  WalkSeams seams;
  int moves = 0;
  seams.before_move = [&](size_t level) {
    ++moves;
    EXPECT_EQ(level, 1u);
    EXPECT_TRUE(MoveFileW(base::ToUTF16(lumenfield).c_str(), base::ToUTF16(lumenfield + ".untrusted-1").c_str()));
    EXPECT_TRUE(CreateDirectoryW(base::ToUTF16(lumenfield).c_str(), nullptr));
  };
  StateDirWalk walk{dir->path(), {"Lumenfield", "Tessel"}};
  auto r = walkStateDirWith(walk, /*rule=*/true, RefusingAt(0, asked), /*move_aside=*/true, seams);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(NamesStartingWith(dir->path(), "Lumenfield.untrusted-"),
            std::vector<std::string>{"Lumenfield.untrusted-1"});
  auto tessel = base::Stat(lumenfield + "\\Tessel");
  ASSERT_TRUE(tessel.has_value()) << tessel.error().Message();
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
  // Run first to get the exact error text for the log line below. The failed call leaves the file
  // in place, so migration meets the same obstacle.
  auto mk = MkStateDir(dir->Join("Tessel"));
  ASSERT_FALSE(mk.has_value());
  std::vector<std::string> lines;
  auto logf = [&](std::string_view l) { lines.emplace_back(l); };
  // The old path comes back because the state could not be moved.
  EXPECT_EQ(TryConfigFileMigration(logf, *old_path, new_path), *old_path);
  EXPECT_EQ(lines, std::vector<std::string>{"TryConfigFileMigration failed; MkStateDir: " + mk.error().Message()});
}

}  // namespace
}  // namespace paths
