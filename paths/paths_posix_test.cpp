#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/file.h"
#include "harness/env.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"
#include "paths/paths.h"

namespace paths {
namespace {

using harness::ScratchDir;

using harness::ScopedEnv;
namespace fs = std::filesystem;

// An account that is neither root nor this process, as a standard user is.
constexpr uid_t kOtherUID = 1234;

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
  // Another group, where this process may hand it out; the owner stays this
  // process, since a directory of another owner is refused.
  const uid_t other_uid = ::geteuid();
  const gid_t other_gid = root ? 1234 : ::getegid();
  struct Case {
    const char* name;
    bool rule;
  };
  for (Case c : {Case{"tessel", true}, Case{"Tessel", true}, Case{"TESSEL", true}, Case{"Tailscale", false},
                 Case{"tessel2", false}}) {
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
  if (!root) GTEST_SKIP() << "group changes need root; only the modes were checked";
}

// Every file and directory under `dir` with its owner and mode, links not
// followed.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st = {};
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
    out[fs::relative(e.path(), dir).string()] = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode & 07777);
  }
  return out;
}

// A scratch ProgramData ("pd") beside a directory ("elsewhere") that planted
// links lead to.
struct Planted {
  ScratchDir dir;
  std::string program_data;
  std::string elsewhere;

  static Planted Create() {
    auto dir = ScratchDir::Create("paths");
    EXPECT_TRUE(dir.has_value());
    Planted p{std::move(*dir), "", ""};
    p.program_data = p.dir.Join("pd");
    p.elsewhere = p.dir.Join("elsewhere");
    fs::create_directories(p.elsewhere + "/Tessel");
    fs::create_directory(p.program_data);
    for (const std::string& d : {p.elsewhere, p.elsewhere + "/Tessel"}) ::chmod(d.c_str(), 0755);
    return p;
  }
};

// A link planted anywhere between ProgramData and the state directory is
// refused, whatever it leads to, and nothing behind it is created or changed.
TEST(MkStateDirPosixTest, PlantedLinksAreRefused) {
  struct Case {
    const char* name;
    const char* link;       // under ProgramData
    const char* target;     // relative to the scratch directory
    const char* state_dir;  // under ProgramData
  };
  const Case cases[] = {
      {"product folder", "Lumenfield", "elsewhere", "Lumenfield/Tessel"},
      {"state folder", "Lumenfield/Tessel", "elsewhere/Tessel", "Lumenfield/Tessel"},
      {"state folder in capitals", "Lumenfield/TESSEL", "elsewhere/Tessel", "Lumenfield/TESSEL"},
      {"Tailscale folder", "Tailscale", "elsewhere", "Tailscale"},
      {"link to nowhere", "Tailscale", "missing", "Tailscale"},
      {"link to a file", "Lumenfield/Tessel", "elsewhere/file", "Lumenfield/Tessel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planted p = Planted::Create();
    ASSERT_TRUE(p.dir.WriteFile("elsewhere/file", "x").has_value());
    ScopedEnv env("ProgramData", p.program_data);
    std::string link = p.program_data + "/" + c.link;
    fs::create_directories(fs::path(link).parent_path());
    ASSERT_EQ(::symlink(p.dir.Join(c.target).c_str(), link.c_str()), 0);
    const auto before = Tree(p.elsewhere);
    auto r = MkStateDir(p.program_data + "/" + c.state_dir);
    EXPECT_THAT(r, harness::FailedWith(kErrStateLink));
    EXPECT_EQ(Tree(p.elsewhere), before);
    EXPECT_FALSE(fs::exists(p.dir.Join("missing")));
  }
}

// Outside ProgramData the directory's parent is taken as it is, and the
// directory itself is checked.
TEST(MkStateDirPosixTest, LinkOutsideProgramDataIsRefused) {
  Planted p = Planted::Create();
  ScopedEnv env("ProgramData", p.program_data);
  std::string link = p.dir.Join("tessel");
  ASSERT_EQ(::symlink((p.elsewhere + "/Tessel").c_str(), link.c_str()), 0);
  auto r = MkStateDir(link);
  EXPECT_THAT(r, harness::FailedWith(kErrStateLink));
  EXPECT_EQ(OwnerOf(p.elsewhere + "/Tessel").mode, 0755u);
}

// A directory that a standard user made (or was given) is neither taken over
// nor filled: the Tailscale service's is refused; the product's own, which a
// privileged run may repair, is moved aside unopened and made afresh, and the
// walk still fails so that nothing is read from the new one.
TEST(MkStateDirPosixTest, DirectoriesOfAnotherOwnerAreRefusedOrMovedAside) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another account needs root";
  struct Case {
    std::string owned;      // under ProgramData, made by the other account
    std::string state_dir;  // under ProgramData
    const base::ErrorIdentity& want;
  };
  const Case cases[] = {
      {"Lumenfield", "Lumenfield/Tessel", kErrStateMovedAside},
      {"Lumenfield/Tessel", "Lumenfield/Tessel", kErrStateMovedAside},
      {"Tailscale", "Tailscale", kErrUntrustedOwner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owned);
    Planted p = Planted::Create();
    ScopedEnv env("ProgramData", p.program_data);
    std::string owned = p.program_data + "/" + c.owned;
    fs::create_directories(owned);
    ASSERT_TRUE(p.dir.WriteFile("pd/" + c.owned + "/server-state.conf", "{}").has_value());
    ASSERT_EQ(::chmod(owned.c_str(), 0777), 0);
    ASSERT_EQ(::chown(owned.c_str(), kOtherUID, kOtherUID), 0);
    const auto before = Tree(p.program_data);
    auto r = MkStateDir(p.program_data + "/" + c.state_dir);
    EXPECT_THAT(r, harness::FailedWith(c.want));
    if (&c.want == &kErrUntrustedOwner) {
      EXPECT_EQ(Tree(p.program_data), before);
      continue;
    }
    // The old folder, with what it held, lies beside the new one as it was.
    auto after = Tree(p.program_data);
    std::string aside;
    for (const auto& [name, owner] : after) {
      if (name.starts_with(c.owned + ".untrusted-") && name.find('/', c.owned.size()) == std::string::npos) {
        aside = name;
      }
    }
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(after[aside], before.at(c.owned));
    EXPECT_EQ(after[aside + "/server-state.conf"], before.at(c.owned + "/server-state.conf"));
    EXPECT_EQ(OwnerOf(owned).uid, 0u);
    EXPECT_FALSE(fs::exists(owned + "/server-state.conf"));
    EXPECT_EQ(OwnerOf(p.program_data + "/Lumenfield/Tessel").mode, 0700u);
  }
}

TEST(ReadStateFilePosixTest, ReadsOnlyAFileOfATrustedOwner) {
  Planted p = Planted::Create();
  auto file = p.dir.WriteFile("pd/server-state.conf", "{}");
  ASSERT_TRUE(file.has_value());
  auto read = ReadStateFile(*file);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(std::string(read->begin(), read->end()), "{}");

  auto missing = ReadStateFile(p.dir.Join("pd/none.conf"));
  EXPECT_THAT(missing, harness::FailedWith(base::kErrNotExist));

  auto target = p.dir.WriteFile("elsewhere/secret", "{\"planted\":\"\"}");
  ASSERT_TRUE(target.has_value());
  std::string link = p.dir.Join("pd/linked.conf");
  ASSERT_EQ(::symlink(target->c_str(), link.c_str()), 0);
  auto linked = ReadStateFile(link);
  EXPECT_THAT(linked, harness::FailedWith(kErrStateLink));

  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  ASSERT_EQ(::chown(file->c_str(), kOtherUID, kOtherUID), 0);
  auto planted = ReadStateFile(*file);
  EXPECT_THAT(planted, harness::FailedWith(kErrUntrustedOwner));
}

TEST(MkStateDirPosixTest, NonDirectoryIsRefused) {
  // A character device: it exists, so nothing is created, and it is no directory.
  auto r = MkStateDir("/dev/null");
  EXPECT_THAT(r, harness::FailedWithMessage("mkdir /dev/null: Not a directory"));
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
