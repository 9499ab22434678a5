#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"
#include "paths/paths.h"
#include "paths/statelock.h"

namespace paths {
namespace {

using harness::FailedWith;
using harness::ScratchDir;
namespace fs = std::filesystem;

// An account that is neither root nor this process, as a standard user is.
constexpr uid_t kOtherUID = 1234;

// What may lie at the lock's name before any run created it: a writer refuses
// it; a reader reads without a lock, since a lock it cannot trust would let
// whoever planted it hold every validation up; nothing behind a link is
// created or changed.
TEST(StateLockPosixTest, PlantedInThePlaceOfTheLockFile) {
  struct Case {
    std::string name;
    std::function<void(const std::string& lock, const std::string& elsewhere)> plant;
    const base::ErrorIdentity* refusal;
    bool needs_root;
  };
  const Case cases[] = {
      {"link to a file",
       [](const std::string& lock, const std::string& elsewhere) {
         ASSERT_EQ(::close(::creat((elsewhere + "/target").c_str(), 0600)), 0);
         fs::create_symlink(elsewhere + "/target", lock);
       },
       &kErrStateLink, false},
      {"link to nothing yet",
       [](const std::string& lock, const std::string& elsewhere) { fs::create_symlink(elsewhere + "/target", lock); },
       &kErrStateLink, false},
      {"directory", [](const std::string& lock, const std::string&) { fs::create_directory(lock); }, &kErrLockNotAFile,
       false},
      {"fifo", [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       &kErrLockNotAFile, false},
      {"file of another account",
       [](const std::string& lock, const std::string&) {
         ASSERT_EQ(::close(::creat(lock.c_str(), 0600)), 0);
         ASSERT_EQ(::chown(lock.c_str(), kOtherUID, kOtherUID), 0);
       },
       &kErrUntrustedOwner, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      ADD_FAILURE() << "giving a file to another account needs root";
      continue;
    }
    auto dir = ScratchDir::Create("tessel-lock");
    auto elsewhere = ScratchDir::Create("tessel-elsewhere");
    ASSERT_TRUE(dir.has_value() && elsewhere.has_value());
    const std::string lock = dir->Join("server-state.conf.lock");
    c.plant(lock, elsewhere->path());
    const bool target_before = fs::exists(elsewhere->Join("target"));
    EXPECT_THAT(StateLock::Exclusive(lock), FailedWith(*c.refusal));
    auto shared = StateLock::Shared(lock);
    ASSERT_TRUE(shared.has_value()) << shared.error().Message();
    EXPECT_FALSE(shared->Held());
    EXPECT_EQ(fs::exists(elsewhere->Join("target")), target_before);
  }
}

TEST(StateLockPosixTest, LockFileIsPrivateToItsCreator) {
  auto dir = ScratchDir::Create("tessel-lock");
  ASSERT_TRUE(dir.has_value());
  const std::string lock = dir->Join("server-state.conf.lock");
  ASSERT_TRUE(StateLock::Exclusive(lock).has_value());
  struct stat st = {};
  ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

}  // namespace
}  // namespace paths
