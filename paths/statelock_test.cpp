#include "paths/statelock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/file.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"
#include "paths/paths.h"
#include "paths/statelock_internal.h"
#include "util/winutil/owner.h"

namespace paths {
namespace {

using harness::FailedWith;
using harness::ScratchDir;
using std::chrono::milliseconds;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Long enough for any start of the holder under Wine.
constexpr auto kHolderLimit = std::chrono::seconds(60);

const char* KindName(LockKind kind) { return kind == LockKind::kExclusive ? "exclusive" : "shared"; }

// tessel-lock-holder with one attempt at the lock: its answer, and the
// process, which keeps a lock it took until its standard input is closed.
struct Holder {
  std::optional<harness::Process> process;
  std::string answer;
};

Holder StartHolder(LockKind kind, const std::string& path) {
  harness::ProcessOptions o;
  o.program = harness::HostPath(TESSEL_LOCK_HOLDER);
  o.args = {KindName(kind), path};
  Holder h;
  auto started = harness::Process::Start(std::move(o));
  EXPECT_TRUE(started.has_value()) << started.error().Message();
  if (!started) return h;
  h.process.emplace(std::move(*started));
  auto line = h.process->ReadStdoutLine(base::Deadline::After(kHolderLimit));
  EXPECT_TRUE(line.has_value()) << "the holder's answer: " << line.error().Message() << h.process->Stderr();
  h.answer = line.value_or("");
  return h;
}

// Lets the holder go and waits until it has ended, lock and all.
void EndHolder(Holder& h) {
  if (!h.process) return;
  h.process->CloseStdin();
  auto code = h.process->Wait(base::Deadline::After(kHolderLimit));
  ASSERT_TRUE(code.has_value()) << code.error().Message();
}

// What one attempt in this process gets while another process holds the lock.
base::Result<StateLock> TryOnce(const std::string& path, LockKind kind) {
  return takeStateLock(path, kind, milliseconds(0), realLockClock(), winutil::IsTrustedOwner);
}

TEST(StateLockTest, ExclusiveCreatesItsDirectoryAndALockFileThatStays) {
  auto dir = ScratchDir::Create("tessel-lock");
  ASSERT_TRUE(dir.has_value()) << dir.error().Message();
  const std::string path = dir->Join("Tessel") + "/server-state.conf.lock";
  {
    auto lock = StateLock::Exclusive(path);
    ASSERT_TRUE(lock.has_value()) << lock.error().Message();
    EXPECT_TRUE(lock->Held());
  }
  auto info = base::Stat(path);
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_EQ(info->kind, base::FileKind::kRegular);
  EXPECT_EQ(info->size, 0u);
  // The file that stayed is locked again, by either kind.
  EXPECT_TRUE(StateLock::Exclusive(path).has_value());
  auto shared = StateLock::Shared(path);
  ASSERT_TRUE(shared.has_value()) << shared.error().Message();
  EXPECT_TRUE(shared->Held());
}

TEST(StateLockTest, SharedWithoutALockFileLocksAndCreatesNothing) {
  auto dir = ScratchDir::Create("tessel-lock");
  ASSERT_TRUE(dir.has_value()) << dir.error().Message();
  for (const std::string& path :
       {dir->Join("server-state.conf.lock"), dir->Join("Lumenfield") + "/Tessel/server-state.conf.lock"}) {
    SCOPED_TRACE(path);
    auto lock = StateLock::Shared(path);
    ASSERT_TRUE(lock.has_value()) << lock.error().Message();
    EXPECT_FALSE(lock->Held());
  }
  EXPECT_TRUE(fs::is_empty(fs::path(dir->path())));
}

TEST(StateLockTest, KindsAcrossProcesses) {
  auto dir = ScratchDir::Create("tessel-lock");
  ASSERT_TRUE(dir.has_value()) << dir.error().Message();
  const std::string path = dir->Join("server-state.conf.lock");
  struct Case {
    LockKind held;
    LockKind asked;
    bool admitted;
  };
  const Case cases[] = {
      {LockKind::kExclusive, LockKind::kExclusive, false},
      {LockKind::kExclusive, LockKind::kShared, false},
      {LockKind::kShared, LockKind::kExclusive, false},
      {LockKind::kShared, LockKind::kShared, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(KindName(c.held)) + " held, " + KindName(c.asked) + " asked");
    // This process holds, the other one asks.
    {
      auto lock = takeStateLock(path, c.held, milliseconds(0), realLockClock(), winutil::IsTrustedOwner);
      ASSERT_TRUE(lock.has_value()) << lock.error().Message();
      Holder other = StartHolder(c.asked, path);
      EXPECT_EQ(other.answer, c.admitted ? "held" : "busy");
      EndHolder(other);
    }
    // The other process holds, this one asks.
    Holder other = StartHolder(c.held, path);
    ASSERT_EQ(other.answer, "held");
    auto asked = TryOnce(path, c.asked);
    if (c.admitted) {
      EXPECT_TRUE(asked.has_value()) << asked.error().Message();
    } else {
      EXPECT_THAT(asked, FailedWith(kErrLockTimeout, StartsWith("lock " + path + ": still held")));
    }
    EndHolder(other);
  }
}

TEST(StateLockTest, EndOfTheHoldingProcessReleasesTheLock) {
  auto dir = ScratchDir::Create("tessel-lock");
  ASSERT_TRUE(dir.has_value()) << dir.error().Message();
  const std::string path = dir->Join("server-state.conf.lock");
  Holder other = StartHolder(LockKind::kExclusive, path);
  ASSERT_EQ(other.answer, "held");
  EXPECT_THAT(TryOnce(path, LockKind::kExclusive), FailedWith(kErrLockTimeout));
  // Killed, as an installer might end a hanging step: nothing unlocks but the system.
  other.process->Kill();
  ASSERT_TRUE(other.process->Wait(base::Deadline::After(kHolderLimit)).has_value());
  auto lock = TryOnce(path, LockKind::kExclusive);
  EXPECT_TRUE(lock.has_value()) << lock.error().Message();
}

// A clock that only moves when the wait pauses, and counts the pauses.
struct FakeClock {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  int pauses = 0;
  std::function<void()> on_pause;
  LockClock Clock() {
    return {
        .now = [this] { return now; },
        .pause =
            [this](milliseconds d) {
              now += d;
              ++pauses;
              if (on_pause) on_pause();
            },
    };
  }
};

TEST(StateLockTest, WaitEndsAtItsBound) {
  auto dir = ScratchDir::Create("tessel-lock");
  ASSERT_TRUE(dir.has_value()) << dir.error().Message();
  const std::string path = dir->Join("server-state.conf.lock");
  Holder other = StartHolder(LockKind::kExclusive, path);
  ASSERT_EQ(other.answer, "held");
  for (LockKind kind : {LockKind::kExclusive, LockKind::kShared}) {
    SCOPED_TRACE(KindName(kind));
    FakeClock clock;
    const auto start = clock.now;
    auto lock = takeStateLock(path, kind, kStateLockWait, clock.Clock(), winutil::IsTrustedOwner);
    EXPECT_THAT(lock, FailedWith(kErrLockTimeout, "lock " + path + ": still held by another run after 30000 ms"));
    EXPECT_EQ(clock.now - start, kStateLockWait);
    EXPECT_EQ(clock.pauses, kStateLockWait / kStateLockPause);
  }
  EndHolder(other);
}

TEST(StateLockTest, WaitTakesTheLockOnceFreed) {
  auto dir = ScratchDir::Create("tessel-lock");
  ASSERT_TRUE(dir.has_value()) << dir.error().Message();
  const std::string path = dir->Join("server-state.conf.lock");
  Holder other = StartHolder(LockKind::kExclusive, path);
  ASSERT_EQ(other.answer, "held");
  FakeClock clock;
  clock.on_pause = [&] {
    if (clock.pauses == 3) EndHolder(other);
  };
  auto lock = takeStateLock(path, LockKind::kExclusive, kStateLockWait, clock.Clock(), winutil::IsTrustedOwner);
  ASSERT_TRUE(lock.has_value()) << lock.error().Message();
  EXPECT_TRUE(lock->Held());
  EXPECT_EQ(clock.pauses, 3);
}

TEST(StateLockTest, LockFileRefusedOnItsFacts) {
  const auto trusted = [](const std::string&) -> base::Result<bool> { return true; };
  const auto untrusted = [](const std::string&) -> base::Result<bool> { return false; };
  const std::string path = "Tessel/server-state.conf.lock";
  struct Case {
    std::string name;
    base::OpenedFacts facts;
    bool trust;
    const base::ErrorIdentity* refusal;  // null: accepted
  };
  const Case cases[] = {
      {"regular file", {false, base::FileKind::kRegular, "S-1-5-18"}, true, nullptr},
      {"link", {true, base::FileKind::kRegular, "S-1-5-18"}, true, &kErrStateLink},
      {"link of another owner", {true, base::FileKind::kOther, "S-1-5-21-1-2-3-1001"}, false, &kErrStateLink},
      {"directory", {false, base::FileKind::kDirectory, "S-1-5-18"}, true, &kErrLockNotAFile},
      {"device or pipe", {false, base::FileKind::kOther, "S-1-5-18"}, true, &kErrLockNotAFile},
      {"another owner", {false, base::FileKind::kRegular, "S-1-5-21-1-2-3-1001"}, false, &kErrUntrustedOwner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = checkLockFile(path, c.facts, c.trust ? OwnerTrust(trusted) : OwnerTrust(untrusted));
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked.has_value()) << checked.error().Message();
    } else {
      EXPECT_THAT(checked, FailedWith(*c.refusal, StartsWith(path + " is ")));
    }
  }
}

// The owner that the real file shows, refused: a writer fails on it, a reader
// goes on without it; neither takes the lock.
TEST(StateLockTest, LockFileOfAnUntrustedOwnerIsNotTaken) {
  auto dir = ScratchDir::Create("tessel-lock");
  ASSERT_TRUE(dir.has_value()) << dir.error().Message();
  const std::string path = dir->Join("server-state.conf.lock");
  ASSERT_TRUE(StateLock::Exclusive(path).has_value());
  std::vector<std::string> asked;
  const OwnerTrust refuse = [&](const std::string& sid) -> base::Result<bool> {
    asked.push_back(sid);
    return false;
  };
  EXPECT_THAT(takeStateLock(path, LockKind::kExclusive, milliseconds(0), realLockClock(), refuse),
              FailedWith(kErrUntrustedOwner, StartsWith(path + " is owned by ")));
  auto shared = takeStateLock(path, LockKind::kShared, milliseconds(0), realLockClock(), refuse);
  ASSERT_TRUE(shared.has_value()) << shared.error().Message();
  EXPECT_FALSE(shared->Held());
  EXPECT_EQ(asked.size(), 2u);
}

}  // namespace
}  // namespace paths
