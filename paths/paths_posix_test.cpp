#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/file.h"
#include "paths/paths.h"
#include "testing/env.h"
#include "testing/scratch_dir.h"

namespace paths {
namespace {

using testing::ScratchDir;

using testing::ScopedEnv;

TEST(PathsPosixTest, StateFileUnderProgramData) {
  struct Case {
    std::string program_data;
    std::string want;
  };
  const Case cases[] = {
      {"", "/var/lib/Lumenfield/Tessel/server-state.conf"},
      {"/srv//data/", "/srv/data/Lumenfield/Tessel/server-state.conf"},
      {"relative/dir", "relative/dir/Lumenfield/Tessel/server-state.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program_data);
    ScopedEnv env("ProgramData", c.program_data);
    EXPECT_EQ(DefaultTailscaledStateFile(), c.want);
  }
  ScopedEnv env("ProgramData", "/pd");
  EXPECT_EQ(ProgramDataPath({"Tailscale", "", "server-state.conf"}), "/pd/Tailscale/server-state.conf");
  EXPECT_EQ(ProgramDataPath({}), "/pd");
}

TEST(PathsPosixTest, NoLegacyStateFile) {
  ScopedEnv env("LocalAppData", "/home/u/AppData/Local");
  EXPECT_EQ(LegacyStateFilePath(), "");
}

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

Owner OwnerOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

TEST(MkStateDirPosixTest, NewDirectoriesArePrivate) {
  auto dir = ScratchDir::Create("paths");
  ASSERT_TRUE(dir.has_value());
  mode_t old_mask = ::umask(022);
  std::string path = dir->Join("a/Tailscale");
  ASSERT_TRUE(MkStateDir(path).has_value());
  ::umask(old_mask);
  EXPECT_EQ(OwnerOf(dir->Join("a")).mode, 0700u);
  EXPECT_EQ(OwnerOf(path).mode, 0700u);
}

// An existing directory named "tessel" in any case gets the effective user
// and group and mode 0700; any other name is left as it was.
TEST(MkStateDirPosixTest, RuleAppliesToTesselInAnyCase) {
  const bool root = ::geteuid() == 0;
  // Someone else's, where this process may hand it out.
  const uid_t other_uid = root ? 1234 : ::geteuid();
  const gid_t other_gid = root ? 1234 : ::getegid();
  struct Case {
    const char* name;
    bool rule;
  };
  for (Case c : {Case{"tessel", true}, Case{"Tessel", true}, Case{"TESSEL", true},
                 Case{"Tailscale", false}, Case{"tessel2", false}}) {
    SCOPED_TRACE(c.name);
    auto dir = ScratchDir::Create("paths");
    ASSERT_TRUE(dir.has_value());
    std::string path = dir->Join(c.name);
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    ASSERT_EQ(::chown(path.c_str(), other_uid, other_gid), 0);
    auto r = MkStateDir(path);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    Owner got = OwnerOf(path);
    if (c.rule) {
      EXPECT_EQ(got.mode, 0700u);
      EXPECT_EQ(got.uid, ::geteuid());
      EXPECT_EQ(got.gid, ::getegid());
    } else {
      EXPECT_EQ(got.mode, 0755u);
      EXPECT_EQ(got.uid, other_uid);
      EXPECT_EQ(got.gid, other_gid);
    }
  }
  if (!root) GTEST_SKIP() << "ownership changes need root; only the modes were checked";
}

TEST(MkStateDirPosixTest, NonDirectoryIsRefused) {
  // A character device: it exists, so nothing is created, and it is no directory.
  auto r = MkStateDir("/dev/null");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "mkdir /dev/null: Not a directory");
}

TEST(TryConfigFileMigrationPosixTest, NewFileIsPrivateAndLookUpErrorsAreLogged) {
  auto dir = ScratchDir::Create("paths");
  ASSERT_TRUE(dir.has_value());
  auto old_path = dir->WriteFile("old.conf", "old state");
  ASSERT_TRUE(old_path.has_value());
  std::string new_path = dir->Join("tessel/server-state.conf");
  std::vector<std::string> lines;
  auto logf = [&](std::string_view l) { lines.emplace_back(l); };
  EXPECT_EQ(TryConfigFileMigration(logf, *old_path, new_path), new_path);
  EXPECT_EQ(OwnerOf(new_path).mode, 0600u);
  EXPECT_EQ(OwnerOf(dir->Join("tessel")).mode, 0700u);

  // A link to itself cannot be looked up, and not for want of a file.
  std::string loop = dir->Join("loop");
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  lines.clear();
  EXPECT_EQ(TryConfigFileMigration(logf, *old_path, loop), loop);
  EXPECT_EQ(lines, std::vector<std::string>{"TryConfigFileMigration failed; new file: stat " + loop +
                                            ": Too many levels of symbolic links"});
}

}  // namespace
}  // namespace paths
