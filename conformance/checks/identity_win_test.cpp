// Who owns what the programs make, which access lists NTFS keeps, and the
// administrators-only pipe namespace, shown as this elevated administrator,
// as LocalSystem and as a temporary standard user.

#include <windows.h>
// After windows.h.
#include <lm.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/syserror.h"
#include "base/utf16.h"
#include "conformance/checks/check.h"
#include "conformance/checks/identity_fixture_win.h"
#include "conformance/probe_facts.h"
#include "conformance/security.h"
#include "harness/result_matchers.h"
#include "util/winutil/owner.h"
#include "util/winutil/owner_win.h"
#include "util/winutil/usersids.h"

namespace conformance::checks {
namespace {

constexpr std::string_view kWineOwners = "Wine neither enforces access lists nor gives files owners as NTFS does";

std::string ProbePath() { return harness::HostPath(TESSEL_CONFORMANCE_PROBE); }

harness::ProcessOptions ProbeRun(std::vector<std::string> args, Env env = {}) {
  harness::ProcessOptions o;
  o.program = ProbePath();
  o.args = std::move(args);
  o.env = std::move(env);
  return o;
}

// The probe's one line, decoded; a probe that failed fails the check.
template <typename Facts>
base::Result<Facts> Decode(const harness::RunResult& run) {
  Facts facts;
  TRY(json::Unmarshal(run.out, facts));
  if (!facts.Error.empty()) return base::Error("the probe failed: " + facts.Error);
  if (run.exit_code != 0) return base::Error("the probe exited with " + std::to_string(run.exit_code));
  return facts;
}

// The policy "System objects: Default owner for objects created by members of
// the Administrators group" as the value NoDefaultAdminOwner: 1 ("Object
// creator") gives an elevated administrator's objects to that administrator;
// 0 or no value ("Administrators group", the default since Windows Vista)
// to the Administrators group. Nullopt without a value.
std::optional<DWORD> NoDefaultAdminOwner() {
  DWORD value = 0, size = sizeof value;
  LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Lsa", L"NoDefaultAdminOwner",
                            RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// The elevated run's default owner is what the state folders' owner rule
// sees on everything an installer makes: the Administrators group, or with
// NoDefaultAdminOwner = 1 the administrator, a member of it; both trusted.
TEST(WindowsOwnersTest, DefaultOwnerOfAnElevatedAdministrator) {
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(facts, CurrentTokenFacts());
  RecordProperty("owner", facts.Owner);
  CONFORMANCE_NOT_SHOWN_IF(harness::RunningUnderWine(), "Wine's token owner is its own user's group, not Windows'");
  CONFORMANCE_NOT_SHOWN_IF(!facts.Elevated, "this run is not elevated");
  EXPECT_TRUE(facts.AdministratorsMember);
  EXPECT_TRUE(facts.RunsPrivileged);
  const auto policy = NoDefaultAdminOwner();
  RecordProperty("NoDefaultAdminOwner", policy ? std::to_string(*policy) : "none");
  EXPECT_EQ(facts.Owner, policy == 1u ? facts.User : std::string(kAdministrators));
  EXPECT_TRUE(Trusted(facts.Owner));
}

// LocalSystem's token holds the Administrators group (the programs run as a
// service decide on CheckTokenMembership that they may repair the state
// folders) and makes objects that the owner rule trusts. Its default owner is
// SYSTEM or the Administrators group; NoDefaultAdminOwner concerns
// administrators' tokens and leaves both trusted.
TEST(WindowsOwnersTest, DefaultOwnerOfLocalSystem) {
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(run, RunAsLocalSystem(ProbeRun({"token"}), base::Deadline::After(kProgramLimit)));
  auto facts = Decode<TokenFacts>(run);
  ASSERT_TRUE(facts.has_value()) << facts.error().Message() << "\n" << run.out << run.err;
  RecordProperty("owner", facts->Owner);
  EXPECT_EQ(facts->User, kLocalSystem);
  EXPECT_TRUE(facts->AdministratorsMember);
  EXPECT_TRUE(facts->RunsPrivileged);
  EXPECT_THAT(facts->Owner, ::testing::AnyOf(std::string(kLocalSystem), std::string(kAdministrators)));
  EXPECT_TRUE(Trusted(facts->Owner));
}

// Every folder and file prepare-state makes, elevated or as LocalSystem, has
// an owner the owner rule trusts: the next run must accept what this one
// made. First a run that makes the folders and the lock file and then fails
// for want of a state file; then one that rewrites a state file put there.
TEST(WindowsOwnersTest, WhatPrepareStateMakesHasTrustedOwners) {
  auto migration = RegisteredMigration(0);
  ASSERT_TRUE(migration.has_value()) << migration.error().Message();
  std::optional<std::string> not_shown;
  for (const Runner& c : ElevatedAndLocalSystem()) {
    SCOPED_TRACE(c.name);
    auto data = OwnProgramData::Create();
    ASSERT_TRUE(data.has_value()) << data.error().Message();
    // What the runs leave, each with its owner.
    auto owners_of = [&](const std::string& step, std::vector<std::string> want) {
      auto tree = TreeBelow((*data)->path());
      ASSERT_TRUE(tree.has_value()) << tree.error().Message();
      EXPECT_THAT(*tree, ::testing::UnorderedElementsAreArray(want));
      for (const std::string& path : *tree) {
        auto security = ReadSecurity(path);
        ASSERT_TRUE(security.has_value()) << security.error().Message();
        RecordProperty(c.name + ", " + step + ": " + paths::BaseOf(path), security->Owner);
        if (!harness::RunningUnderWine()) {
          EXPECT_TRUE(Trusted(security->Owner)) << path;
        }
      }
    };
    auto run = c.run(MigrateRun(**data, "prepare-state", BareSnapshot()));
    if (!run && run.error().Is(kNotShown)) {
      not_shown = run.error().Message();
      continue;
    }
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    EXPECT_EQ(run->out, kUnreadable);
    owners_of("made", {Lumenfield(**data), (*data)->StateDir(), ProductLock(**data)});
    ASSERT_TRUE(WriteText((*data)->ProductFile(), migration->PlainFile()).has_value());
    auto rewrite = c.run(MigrateRun(**data, "prepare-state", migration->snapshot));
    ASSERT_TRUE(rewrite.has_value()) << rewrite.error().Message();
    EXPECT_EQ(rewrite->exit_code, 0) << rewrite->out;
    owners_of("rewritten", {Lumenfield(**data), (*data)->StateDir(), ProductLock(**data), (*data)->ProductFile()});
  }
  CONFORMANCE_NOT_SHOWN_IF(harness::RunningUnderWine(), kWineOwners);
  CONFORMANCE_NOT_SHOWN_IF(not_shown.has_value(), *not_shown);
}

// The local groups of the running user, with LG_INCLUDE_INDIRECT, name the
// Administrators group when its membership comes through a domain group:
// the owner rule trusts such an administrator's files on that answer.
TEST(WindowsOwnersTest, AdministratorThroughADomainGroup) {
  CONFORMANCE_NOT_SHOWN_IF(harness::RunningUnderWine(), "Wine has no domains");
  LPWSTR domain = nullptr;
  NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
  ASSERT_EQ(NetGetJoinInformation(nullptr, &domain, &status), static_cast<DWORD>(NERR_Success));
  NetApiBufferFree(domain);
  CONFORMANCE_NOT_SHOWN_IF(status != NetSetupDomainName, "this computer is not joined to a domain");
  auto user = winutil::GetCurrentUserSIDs();
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  auto directory = winutil::systemAccountsDirectory();
  auto account = directory.lookup(user->User);
  ASSERT_TRUE(account.has_value()) << account.error().Message();
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(computer, &size));
  CONFORMANCE_NOT_SHOWN_IF(account->domain == base::FromUTF16(computer), "the running user is a local account");
  auto members = directory.administrators_members();
  ASSERT_TRUE(members.has_value()) << members.error().Message();
  CONFORMANCE_NOT_SHOWN_IF(std::find(members->begin(), members->end(), user->User) != members->end(),
                           "the running user is listed in Administrators itself, not through a domain group");
  auto groups = directory.local_groups(account->domain + "\\" + account->name);
  ASSERT_TRUE(groups.has_value()) << groups.error().Message();
  auto admins = directory.lookup(std::string(kAdministrators));
  ASSERT_TRUE(admins.has_value()) << admins.error().Message();
  EXPECT_THAT(*groups, ::testing::Contains(admins->name));
  EXPECT_TRUE(InAdministrators(user->User));
}

// An Entra ID role in Administrators (S-1-12-1-...) has no name this computer
// can give; the owner rule still trusts it, as it is listed in the group
// itself, and needs no look-up for it.
TEST(WindowsOwnersTest, EntraRoleInAdministrators) {
  CONFORMANCE_NOT_SHOWN_IF(harness::RunningUnderWine(), "Wine has no Entra ID");
  auto members = winutil::systemAccountsDirectory().administrators_members();
  ASSERT_TRUE(members.has_value()) << members.error().Message();
  std::vector<std::string> roles;
  std::copy_if(members->begin(), members->end(), std::back_inserter(roles),
               [](const std::string& sid) { return sid.starts_with("S-1-12-1-"); });
  CONFORMANCE_NOT_SHOWN_IF(roles.empty(), "no Entra ID role is in Administrators (the computer is not Entra-joined)");
  for (const std::string& role : roles) {
    SCOPED_TRACE(role);
    auto account = winutil::systemAccountsDirectory().lookup(role);
    RecordProperty(role, account ? account->domain + "\\" + account->name : account.error().Message());
    EXPECT_TRUE(Trusted(role));
  }
}

// What MkStateDir gives a Tessel folder it creates, and one that existed with
// an inherited list: the protected list of two entries, full control for the
// token's user and for Administrators, inherited by everything below.
TEST(WindowsAccessListsTest, TesselFolderGetsTheProtectedListOfUserAndAdministrators) {
  auto user = winutil::GetCurrentUserSIDs();
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "existing folder" : "new folder");
    auto data = OwnProgramData::Create();
    ASSERT_TRUE(data.has_value()) << data.error().Message();
    if (existed) {
      ASSERT_TRUE(MakeDirectory(Lumenfield(**data)).has_value());
      ASSERT_TRUE(MakeDirectory((*data)->StateDir()).has_value());
    }
    auto made = paths::MkStateDir((*data)->StateDir());
    ASSERT_TRUE(made.has_value()) << made.error().Message();
    auto security = ReadSecurity((*data)->StateDir());
    ASSERT_TRUE(security.has_value()) << security.error().Message();
    RecordProperty(existed ? "existing" : "new", security->DACL);
    if (harness::RunningUnderWine()) continue;
    RecordProperty(existed ? "existing entries" : "new entries", static_cast<int>(security->Entries.size()));
    EXPECT_TRUE(security->Protected) << security->DACL;
    // NTFS may keep an inheritable entry as it was given (generic rights) or
    // as two, one for the folder and one for what is below: either way each
    // of the two gets full control of the folder and of everything below.
    const std::set<std::string> want = {user->User, std::string(kAdministrators)};
    std::set<std::string> granted, on_folder, below;
    for (const AccessEntry& e : security->Entries) {
      EXPECT_TRUE(e.Allow && !e.Inherited) << security->DACL;
      granted.insert(e.SID);
      const bool full = e.Mask == FILE_ALL_ACCESS || e.Mask == GENERIC_ALL;
      if (full && !(e.Flags & INHERIT_ONLY_ACE)) on_folder.insert(e.SID);
      if (full && (e.Flags & OBJECT_INHERIT_ACE) && (e.Flags & CONTAINER_INHERIT_ACE)) below.insert(e.SID);
    }
    EXPECT_EQ(granted, want) << security->DACL;
    EXPECT_EQ(on_folder, want) << security->DACL;
    EXPECT_EQ(below, want) << security->DACL;
  }
  CONFORMANCE_NOT_SHOWN_IF(harness::RunningUnderWine(), kWineOwners);
}

// A state file made before the rule inherits ProgramData's entry for Users
// (read access); once the rule is applied to its folder that inherited entry
// goes: nobody but the user and Administrators reads the copied keys.
TEST(WindowsAccessListsTest, InheritedUsersEntryOfAStateFileGoes) {
  auto data = OwnProgramData::Create();
  ASSERT_TRUE(data.has_value()) << data.error().Message();
  ASSERT_TRUE(MakeDirectory(Lumenfield(**data)).has_value());
  ASSERT_TRUE(MakeDirectory((*data)->StateDir()).has_value());
  ASSERT_TRUE(WriteText((*data)->ProductFile(), StateFileWithCheckKey()).has_value());
  auto users_entries = [&]() -> base::Result<size_t> {
    ObjectSecurity s = TRY(ReadSecurity((*data)->ProductFile()));
    return static_cast<size_t>(std::count_if(s.Entries.begin(), s.Entries.end(),
                                             [](const AccessEntry& e) { return e.SID == kUsers && e.Allow; }));
  };
  auto before = users_entries();
  ASSERT_TRUE(before.has_value()) << before.error().Message();
  auto made = paths::MkStateDir((*data)->StateDir());
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  auto after = users_entries();
  ASSERT_TRUE(after.has_value()) << after.error().Message();
  CONFORMANCE_NOT_SHOWN_IF(harness::RunningUnderWine(), kWineOwners);
  ASSERT_GE(*before, 1u) << "ProgramData grants Users nothing here, so there is nothing to lose";
  EXPECT_EQ(*after, 0u);
}

// NetUserAdd with USER_PRIV_USER puts the account in Users and nowhere else
// that grants more: the checks' standard user is what they say it is.
TEST(WindowsAccessListsTest, TemporaryUserIsInUsers) {
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(user, StandardUser::Create());
  RecordProperty("logon", user->Logon());
  auto users = winutil::systemAccountsDirectory().lookup(std::string(kUsers));
  ASSERT_TRUE(users.has_value()) << users.error().Message();
  LPBYTE buf = nullptr;
  DWORD read = 0, total = 0;
  ASSERT_EQ(NetLocalGroupGetMembers(nullptr, base::ToUTF16(users->name).c_str(), 0, &buf, MAX_PREFERRED_LENGTH, &read,
                                    &total, nullptr),
            static_cast<DWORD>(NERR_Success));
  std::vector<std::string> members;
  for (DWORD i = 0; i < read; ++i) {
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<LOCALGROUP_MEMBERS_INFO_0*>(buf)[i].lgrmi0_sid, &text));
    members.push_back(base::FromUTF16(text));
    LocalFree(text);
  }
  NetApiBufferFree(buf);
  EXPECT_THAT(members, ::testing::Contains(user->SID()));
  auto admin = winutil::isLocalAdministratorsMember(user->SID());
  ASSERT_TRUE(admin.has_value()) << admin.error().Message();
  EXPECT_FALSE(*admin);
}

// Only an administrator may create a pipe under ProtectedPrefix\Administrators:
// the engine's pipe lives there, so no standard user can stand in for it.
TEST(WindowsPipesTest, StandardUserCannotCreateAProtectedPrefixPipe) {
  auto create = [](const std::string& name) -> base::Result<void> {
    std::wstring path = base::ToUTF16("\\\\.\\pipe\\ProtectedPrefix\\Administrators\\" + name);
    HANDLE h = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return base::Error::FromWindowsError(GetLastError(), "CreateNamedPipeW");
    CloseHandle(h);
    return {};
  };
  // This elevated administrator may: the name is free and the call is right.
  auto own = create(NewName());
  CONFORMANCE_NOT_SHOWN_IF(harness::RunningUnderWine(), "Wine does not guard the ProtectedPrefix namespace");
  ASSERT_TRUE(own.has_value()) << own.error().Message();
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(user, StandardUser::Create());
  auto theirs = user->Impersonate([&] { return create(NewName()); });
  EXPECT_THAT(theirs, harness::FailedWithCode(base::WindowsCode(ERROR_ACCESS_DENIED)));
}

}  // namespace
}  // namespace conformance::checks
