// State folders, state files and lock files that someone else made first:
// a standard user's, planted before the installer, and the locks between
// this elevated administrator, LocalSystem and a killed holder.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/syserror.h"
#include "conformance/checks/check.h"
#include "conformance/checks/identity_fixture_win.h"
#include "conformance/security.h"
#include "harness/result_matchers.h"
#include "paths/statelock.h"
#include "paths/statelock_internal.h"

namespace conformance::checks {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kWineLocks = "Wine's byte-range locks are its server's, not NTFS's";

base::Result<std::string> ReadText(const std::string& path) {
  base::Bytes b = TRY(base::ReadFile(path));
  return std::string(b.begin(), b.end());
}

// The names in `dir` that begin with `prefix`.
std::vector<std::string> NamesStartingWith(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> out;
  if (auto names = base::ReadDirNames(dir)) {
    for (const std::string& n : *names) {
      if (n.starts_with(prefix)) out.push_back(n);
    }
  }
  return out;
}

base::Result<void> OpenForReading(const std::string& path, DWORD disposition, DWORD access) {
  HANDLE h = CreateFileW(base::ToUTF16(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Error::FromWindowsError(GetLastError(), "open " + path);
  CloseHandle(h);
  return {};
}

// The same state file that a standard user's folders hold is read when this
// administrator made them: its machine key reaching the output is what a
// planted file would give away, so its absence below means something.
TEST(WindowsPlantedTest, PlantedProductFoldersAreMovedAsideUnread) {
  {
    SCOPED_TRACE("planted by this administrator");
    auto data = OwnProgramData::Create();
    ASSERT_TRUE(data.has_value()) << data.error().Message();
    ASSERT_TRUE(MakeDirectory(Lumenfield(**data)).has_value());
    ASSERT_TRUE(MakeDirectory((*data)->StateDir()).has_value());
    ASSERT_TRUE(WriteText((*data)->ProductFile(), StateFileWithCheckKey()).has_value());
    auto run = RunHere(MigrateRun(**data, "prepare-state", BareSnapshot()));
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    EXPECT_EQ(run->out, PreparedWithCheckKey());
  }
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(user, StandardUser::Create());
  auto data = OwnProgramData::Create();
  ASSERT_TRUE(data.has_value()) << data.error().Message();
  const std::string content = StateFileWithCheckKey();
  auto planted = user->Impersonate([&]() -> base::Result<void> {
    TRY(MakeDirectory(Lumenfield(**data)));
    TRY(MakeDirectory((*data)->StateDir()));
    return WriteText((*data)->ProductFile(), content);
  });
  ASSERT_TRUE(planted.has_value()) << planted.error().Message();
  for (const std::string& path : {Lumenfield(**data), (*data)->StateDir(), (*data)->ProductFile()}) {
    ASSERT_TRUE(OwnedBy(path, user->SID()));
  }
  auto run = RunHere(MigrateRun(**data, "prepare-state", BareSnapshot()));
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->out, kUnreadable);
  EXPECT_EQ(run->exit_code, 1);
  EXPECT_THAT(run->out + run->err, Not(HasSubstr(CheckMachineKey().Public().String())));
  // The user's folder, moved aside whole and as it was; a new one in its place.
  auto moved = NamesStartingWith((*data)->path(), "Lumenfield.untrusted-");
  ASSERT_EQ(moved.size(), 1u);
  const std::string moved_file = Below(**data, {moved[0], "Tessel", "server-state.conf"});
  EXPECT_EQ(ReadText(moved_file).value_or(""), content);
  EXPECT_TRUE(OwnedBy(Below(**data, {moved[0]}), user->SID()));
  auto fresh = ReadSecurity(Lumenfield(**data));
  ASSERT_TRUE(fresh.has_value()) << fresh.error().Message();
  EXPECT_TRUE(Trusted(fresh->Owner));
  EXPECT_THAT(base::Stat((*data)->ProductFile()), harness::FailedWith(base::kErrNotExist));
}

// A state file a standard user put into folders that this administrator made
// (ProgramData lets Users create files below it) is refused, not read, and
// left where it is: only the product's own folders are moved aside.
TEST(WindowsPlantedTest, PlantedStateFileIsRefusedUnread) {
  auto data = OwnProgramData::Create();
  ASSERT_TRUE(data.has_value()) << data.error().Message();
  ASSERT_TRUE(MakeDirectory(Lumenfield(**data)).has_value());
  ASSERT_TRUE(MakeDirectory((*data)->StateDir()).has_value());
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(user, StandardUser::Create());
  const std::string content = StateFileWithCheckKey();
  auto planted = user->Impersonate([&] { return WriteText((*data)->ProductFile(), content); });
  ASSERT_TRUE(planted.has_value()) << planted.error().Message();
  ASSERT_TRUE(OwnedBy((*data)->ProductFile(), user->SID()));
  auto run = RunHere(MigrateRun(**data, "prepare-state", BareSnapshot()));
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->out, kUnreadable);
  EXPECT_THAT(run->out + run->err, Not(HasSubstr(CheckMachineKey().Public().String())));
  EXPECT_EQ(ReadText((*data)->ProductFile()).value_or(""), content);
  EXPECT_EQ(NamesStartingWith((*data)->path(), "Lumenfield.untrusted-"), std::vector<std::string>{});
}

// The product folder's rule shuts a standard user out of its lock files:
// they can neither open one that exists nor make one before the first run.
TEST(WindowsLocksTest, StandardUserCannotOpenOrCreateALockFile) {
  auto data = OwnProgramData::Create();
  ASSERT_TRUE(data.has_value()) << data.error().Message();
  auto run = RunHere(MigrateRun(**data, "prepare-state", BareSnapshot()));
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  ASSERT_EQ(run->out, kUnreadable);
  ASSERT_TRUE(base::Stat(ProductLock(**data)).has_value());
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(user, StandardUser::Create());
  auto opened = user->Impersonate([&] { return OpenForReading(ProductLock(**data), OPEN_EXISTING, GENERIC_READ); });
  EXPECT_THAT(opened, harness::FailedWithCode(base::WindowsCode(ERROR_ACCESS_DENIED)));
  auto created = user->Impersonate([&] { return OpenForReading(TailscaleLock(**data), CREATE_NEW, GENERIC_WRITE); });
  EXPECT_THAT(created, harness::FailedWithCode(base::WindowsCode(ERROR_ACCESS_DENIED)));
}

// A lock file that a standard user made (in folders whose list still lets
// Users create files) fails a writing run at its first step, and a
// validation reads past it instead of waiting on it.
TEST(WindowsLocksTest, LockFileOfAStandardUser) {
  auto data = OwnProgramData::Create();
  ASSERT_TRUE(data.has_value()) << data.error().Message();
  ASSERT_TRUE(MakeDirectory(Lumenfield(**data)).has_value());
  ASSERT_TRUE(MakeDirectory((*data)->StateDir()).has_value());
  ASSERT_TRUE(MakeDirectory(Below(**data, {"Tailscale"})).has_value());
  ASSERT_TRUE(WriteText(TailscaleFile(**data), StateFileWithCheckKey()).has_value());
  // What both runs give without the user's lock files.
  auto clean_validate = RunHere(MigrateRun(**data, "validate-source-state", BareSnapshot()));
  ASSERT_TRUE(clean_validate.has_value()) << clean_validate.error().Message();
  EXPECT_EQ(clean_validate->out, PreparedWithCheckKey());
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(user, StandardUser::Create());
  auto planted = user->Impersonate([&]() -> base::Result<void> {
    TRY(WriteText(ProductLock(**data), ""));
    return WriteText(TailscaleLock(**data), "");
  });
  ASSERT_TRUE(planted.has_value()) << planted.error().Message();
  for (const std::string& lock : {ProductLock(**data), TailscaleLock(**data)}) {
    ASSERT_TRUE(OwnedBy(lock, user->SID()));
  }
  auto prepare = RunHere(MigrateRun(**data, "prepare-state", BareSnapshot()));
  ASSERT_TRUE(prepare.has_value()) << prepare.error().Message();
  EXPECT_EQ(prepare->out, kUnreadable);
  auto validate = RunHere(MigrateRun(**data, "validate-source-state", BareSnapshot()));
  ASSERT_TRUE(validate.has_value()) << validate.error().Message();
  EXPECT_EQ(validate->out, PreparedWithCheckKey());
}

harness::ProcessOptions HolderRun(const std::string& kind, const std::string& lock) {
  harness::ProcessOptions o;
  o.program = harness::HostPath(TESSEL_LOCK_HOLDER);
  o.args = {kind, lock};
  o.stdin_data = "";
  return o;
}

// LockFileEx between this elevated process and another run, as this user and
// as LocalSystem: shared with shared, nothing with exclusive. A service run
// and an installer run must follow one another whoever holds the lock.
TEST(WindowsLocksTest, SharedAndExclusiveBetweenIdentities) {
  auto data = OwnProgramData::Create();
  ASSERT_TRUE(data.has_value()) << data.error().Message();
  const std::string lock = ProductLock(**data);
  ASSERT_TRUE(paths::StateLock::Exclusive(lock).has_value());  // makes the folder and the lock file
  struct Case {
    std::optional<paths::LockKind> here;
    std::string there;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "exclusive", "held"},
      {paths::LockKind::kShared, "shared", "held"},
      {paths::LockKind::kShared, "exclusive", "busy"},
      {paths::LockKind::kExclusive, "shared", "busy"},
      {paths::LockKind::kExclusive, "exclusive", "busy"},
  };
  std::optional<std::string> not_shown;
  for (const Runner& runner : ElevatedAndLocalSystem()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(runner.name + ": " + c.there + " while this process holds " +
                   (!c.here                              ? "nothing"
                    : c.here == paths::LockKind::kShared ? "shared"
                                                         : "exclusive"));
      std::optional<paths::StateLock> held;
      if (c.here) {
        auto taken =
            c.here == paths::LockKind::kShared ? paths::StateLock::Shared(lock) : paths::StateLock::Exclusive(lock);
        ASSERT_TRUE(taken.has_value()) << taken.error().Message();
        held.emplace(std::move(*taken));
      }
      auto run = runner.run(HolderRun(c.there, lock));
      if (!run && run.error().Is(kNotShown)) {
        not_shown = run.error().Message();
        break;
      }
      ASSERT_TRUE(run.has_value()) << run.error().Message();
      // Its one line, in text mode.
      EXPECT_THAT(run->out, ::testing::AnyOf(c.answer + "\n", c.answer + "\r\n")) << run->err;
    }
  }
  CONFORMANCE_NOT_SHOWN_IF(harness::RunningUnderWine(), kWineLocks);
  CONFORMANCE_NOT_SHOWN_IF(not_shown.has_value(), *not_shown);
}

// A holder that is killed (TerminateProcess, as a crashed or timed-out run)
// loses its lock with its handles: the next run takes it at once.
TEST(WindowsLocksTest, KilledHolderReleasesTheLock) {
  auto data = OwnProgramData::Create();
  ASSERT_TRUE(data.has_value()) << data.error().Message();
  const std::string lock = ProductLock(**data);
  ASSERT_TRUE(paths::StateLock::Exclusive(lock).has_value());
  harness::ProcessOptions o = HolderRun("exclusive", lock);
  o.stdin_data.reset();  // it holds the lock while its standard input stays open
  auto holder = harness::Process::Start(std::move(o));
  ASSERT_TRUE(holder.has_value()) << holder.error().Message();
  auto line = holder->ReadStdoutLine(base::Deadline::After(kProgramLimit));
  ASSERT_TRUE(line.has_value()) << line.error().Message();
  ASSERT_EQ(*line, "held");
  auto take = [&] {
    return paths::takeStateLock(lock, paths::LockKind::kExclusive, std::chrono::milliseconds(0), paths::realLockClock(),
                                winutil::IsTrustedOwner);
  };
  EXPECT_THAT(take(), harness::FailedWith(paths::kErrLockTimeout));
  holder->Kill();
  ASSERT_TRUE(holder->Wait(base::Deadline::After(kProgramLimit)).has_value());
  auto taken = take();
  ASSERT_TRUE(taken.has_value()) << taken.error().Message();
  EXPECT_TRUE(taken->Held());
  CONFORMANCE_NOT_SHOWN_IF(harness::RunningUnderWine(), kWineLocks);
}

}  // namespace
}  // namespace conformance::checks
