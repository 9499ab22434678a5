#include "paths/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/encoding.h"
#include "base/file.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"
#include "paths/filepath_internal.h"
#include "paths/migrate_internal.h"
#include "paths/statedir_internal.h"
#include "util/winutil/owner.h"

namespace paths {
namespace {

namespace fs = std::filesystem;
using harness::ScratchDir;

ScratchDir NewDir() {
  auto d = ScratchDir::Create("paths");
  if (!d) ADD_FAILURE() << d.error().Message();
  return std::move(d).value();
}

std::string Sep() { return std::string(1, hostStyle().separator); }

bool IsDir(const std::string& p) {
  auto info = base::Stat(p);
  return info && info->kind == base::FileKind::kDirectory;
}

// The parent a state file's directory is made from, in this platform's style.
TEST(DirOfTest, AllButTheLastElement) {
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"state" + Sep() + "tessel" + Sep() + "server-state.conf", "state" + Sep() + "tessel"},
      {"state" + Sep() + Sep() + "." + Sep() + "server-state.conf", "state"},
      {Sep() + "server-state.conf", Sep()},
      {"server-state.conf", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DirOf(c.path), c.want);
  }
}

TEST(MkStateDirTest, CreatesMissingParentsForEveryName) {
  for (const char* name : {"Tessel", "TESSEL", "tessel", "Tailscale"}) {
    SCOPED_TRACE(name);
    ScratchDir dir = NewDir();
    std::string path = dir.Join("a") + Sep() + "b" + Sep() + name;
    auto r = MkStateDir(path);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_TRUE(IsDir(path));
    // Applying the rule again changes nothing and succeeds.
    r = MkStateDir(path + Sep());
    ASSERT_TRUE(r.has_value()) << r.error().Message();
  }
}

TEST(PlanStateDirTest, WalksFromProgramDataOrFromTheParent) {
  struct Case {
    const PathStyle* style;
    std::string root, dir;
    StateDirWalk want;
  };
  const Case cases[] = {
      {&kPosixStyle, "/pd", "/pd/Lumenfield/Tessel", {"/pd", {"Lumenfield", "Tessel"}}},
      {&kPosixStyle, "/pd//", "/pd//Tailscale/", {"/pd", {"Tailscale"}}},
      {&kPosixStyle, "/pd", "/pdx/Tessel", {"/pdx", {"Tessel"}}},
      {&kPosixStyle, "/pd", "/pd", {"/", {"pd"}}},
      {&kPosixStyle, "/pd", "/pd/a/../../etc/tessel", {"/etc", {"tessel"}}},
      {&kPosixStyle, "/", "/Tailscale", {"/", {"Tailscale"}}},
      {&kPosixStyle, "/pd", "/tmp/x/tessel", {"/tmp/x", {"tessel"}}},
      {&kPosixStyle, "/pd", "rel/tessel", {"rel", {"tessel"}}},
      {&kPosixStyle, "/pd", "tessel", {".", {"tessel"}}},
      {&kPosixStyle, "/pd", ".", {".", {}}},
      {&kPosixStyle, "/pd", "/", {"/", {}}},
      {&kWindowsStyle,
       "C:\\ProgramData",
       "C:\\ProgramData\\Lumenfield\\Tessel",
       {"C:\\ProgramData", {"Lumenfield", "Tessel"}}},
      {&kWindowsStyle, "C:\\ProgramData\\", "c:/programdata/Tailscale", {"C:\\ProgramData", {"Tailscale"}}},
      {&kWindowsStyle, "C:\\", "C:\\Tessel", {"C:\\", {"Tessel"}}},
      {&kWindowsStyle, "C:\\ProgramData", "C:\\Users\\me\\Tessel", {"C:\\Users\\me", {"Tessel"}}},
      {&kWindowsStyle, "C:\\ProgramData", "C:\\", {"C:\\", {}}},
      // ProgramData unset: the state paths are relative to the working directory.
      {&kWindowsStyle, "", "Lumenfield\\Tessel", {".", {"Lumenfield", "Tessel"}}},
      {&kWindowsStyle, "", "..\\Tessel", {"..", {"Tessel"}}},
      {&kWindowsStyle, "", "C:\\Data\\Tessel", {"C:\\Data", {"Tessel"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " | " + c.dir);
    StateDirWalk got = planStateDir(*c.style, c.root, c.dir);
    EXPECT_EQ(got.anchor, c.want.anchor);
    EXPECT_EQ(got.elems, c.want.elems);
  }
}

// What the walk does with a level, on its facts and the owner's verdict: only
// a proven untrusted owner sends a level aside, and only where moving aside
// is allowed; a trusted link and an undecidable owner are refused.
TEST(JudgeLevelTest, OnlyAProvenUntrustedOwnerIsMovedAside) {
  const OwnerTrust trust = [&](const std::string& sid) -> base::Result<bool> {
    if (sid == "undecided") return base::Error("no such account", winutil::kErrOwnerUndecided);
    return sid == "admin";
  };
  using base::FileKind;
  struct Case {
    std::string name;
    base::OpenedFacts facts;
    bool move_aside;
    const base::ErrorIdentity* refused;  // null: a verdict
    LevelVerdict verdict = LevelVerdict::kKeep;
  };
  const Case cases[] = {
      {"a trusted directory", {false, FileKind::kDirectory, "admin"}, true, nullptr, LevelVerdict::kKeep},
      {"an untrusted directory", {false, FileKind::kDirectory, "user"}, true, nullptr, LevelVerdict::kMoveAside},
      {"an untrusted link", {true, FileKind::kOther, "user"}, true, nullptr, LevelVerdict::kMoveAside},
      {"an untrusted file", {false, FileKind::kRegular, "user"}, true, nullptr, LevelVerdict::kMoveAside},
      {"a trusted link", {true, FileKind::kOther, "admin"}, true, &kErrStateLink},
      {"an undecidable owner", {false, FileKind::kDirectory, "undecided"}, true, &winutil::kErrOwnerUndecided},
      {"an untrusted directory, not movable", {false, FileKind::kDirectory, "user"}, false, &kErrUntrustedOwner},
      {"an untrusted link, not movable", {true, FileKind::kOther, "user"}, false, &kErrStateLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = judgeLevel("level", c.facts, trust, c.move_aside);
    if (c.refused != nullptr) {
      EXPECT_THAT(got, harness::FailedWith(*c.refused));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, c.verdict);
    }
  }
}

TEST(MkStateDirTest, FileInTheWayFails) {
  ScratchDir dir = NewDir();
  ASSERT_TRUE(dir.WriteFile("Tessel", "x").has_value());
  // The path itself, and a parent, being a regular file.
  for (std::string path : {dir.Join("Tessel"), dir.Join("Tessel") + Sep() + "Tessel"}) {
    SCOPED_TRACE(path);
    auto r = MkStateDir(path);
    EXPECT_THAT(r, harness::FailedWithMessage(::testing::HasSubstr("mkdir " + dir.Join("Tessel"))));
  }
}

TEST(MkStateDirTest, ZeroCharacterCreatesNothing) {
  ScratchDir dir = NewDir();
  auto r = MkStateDir(dir.Join("Tessel") + std::string(1, '\0') + "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A capturing log function.
struct Log {
  std::vector<std::string> lines;
  base::Logf Func() {
    return [this](std::string_view l) { lines.emplace_back(l); };
  }
};

std::string Read(const std::string& path) {
  auto b = base::ReadFile(path);
  if (!b) return "<" + b.error().Message() + ">";
  return std::string(b->begin(), b->end());
}

// Real steps that count the reads of the old file.
MigrationSteps CountingSteps(int& reads) {
  MigrationSteps steps = RealMigrationSteps();
  auto read = steps.read;
  steps.read = [read, &reads](const std::string& p) {
    ++reads;
    return read(p);
  };
  return steps;
}

TEST(TryConfigFileMigrationTest, MovesTheOldFileIntoANewStateDirectory) {
  ScratchDir dir = NewDir();
  auto written = dir.WriteFile("old.conf", "old state");
  ASSERT_TRUE(written.has_value());
  std::string old_path = *written;
  std::string new_dir = dir.Join("Lumenfield") + Sep() + "Tessel";
  std::string new_path = new_dir + Sep() + "server-state.conf";
  Log log;
  EXPECT_EQ(TryConfigFileMigration(log.Func(), old_path, new_path), new_path);
  EXPECT_EQ(Read(new_path), "old state");
  EXPECT_EQ(Read(old_path), "old state");  // left in place
  EXPECT_TRUE(IsDir(new_dir));
  EXPECT_EQ(log.lines, std::vector<std::string>{"TryConfigFileMigration: successfully migrated: from " + old_path +
                                                " to " + new_path});
  // Once there, the new file is used as it is.
  ASSERT_TRUE(base::WriteFilePlain(old_path, base::AsBytes("newer old state"), 0600).has_value());
  Log again;
  int reads = 0;
  EXPECT_EQ(tryConfigFileMigration(CountingSteps(reads), again.Func(), old_path, new_path), new_path);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(Read(new_path), "old state");
  EXPECT_TRUE(again.lines.empty());
}

TEST(TryConfigFileMigrationTest, NeitherFilePresentCreatesNothing) {
  ScratchDir dir = NewDir();
  std::string new_path = dir.Join("Tessel") + Sep() + "server-state.conf";
  Log log;
  EXPECT_EQ(TryConfigFileMigration(log.Func(), dir.Join("old.conf"), new_path), new_path);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The failures a test cannot bring about on a real file system.
TEST(TryConfigFileMigrationTest, FailuresAreLoggedAndAPathReturned) {
  const std::string old_path = "old.conf";
  const std::string new_path = "Tessel" + Sep() + "server-state.conf";
  struct Case {
    const char* name;
    std::optional<base::Error> stat_err, mkdir_err, write_err, remove_err;
    std::string want_path;
    std::vector<std::string> want_log;
  };
  const Case cases[] = {
      {"look-up fails",
       base::Error("stat Tessel: permission denied"),
       std::nullopt,
       std::nullopt,
       std::nullopt,
       new_path,
       {"TryConfigFileMigration failed; new file: stat Tessel: permission denied"}},
      {"state directory fails",
       std::nullopt,
       base::Error("mkdir Tessel: access denied"),
       std::nullopt,
       std::nullopt,
       old_path,
       {"TryConfigFileMigration failed; MkStateDir: mkdir Tessel: access denied"}},
      {"write fails",
       std::nullopt,
       std::nullopt,
       base::Error("write: disk full"),
       std::nullopt,
       old_path,
       {"TryConfigFileMigration failed; write newFile: write: disk full"}},
      {"write and clean-up fail",
       std::nullopt,
       std::nullopt,
       base::Error("write: disk full"),
       base::Error("remove: access denied"),
       old_path,
       {"TryConfigFileMigration failed; write newFile no cleanup: write: disk full, remove err: "
        "remove: access denied"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> removed;
    MigrationSteps steps{
        .stat = [&](const std::string&) -> base::Result<base::FileInfo> {
          if (c.stat_err) return *c.stat_err;
          return base::Error("stat: not there", base::kErrNotExist);
        },
        .read = [](const std::string&) -> base::Result<base::Bytes> {
          return base::Bytes{1, 2};
        },
        .mkStateDir = [&](const std::string& d) -> base::Result<void> {
          EXPECT_EQ(d, "Tessel");
          if (c.mkdir_err) return *c.mkdir_err;
          return {};
        },
        .write = [&](const std::string&, std::span<const uint8_t>, uint32_t) -> base::Result<void> {
          if (c.write_err) return *c.write_err;
          return {};
        },
        .remove = [&](const std::string& p) -> base::Result<void> {
          removed.push_back(p);
          if (c.remove_err) return *c.remove_err;
          return {};
        },
    };
    Log log;
    EXPECT_EQ(tryConfigFileMigration(steps, log.Func(), old_path, new_path), c.want_path);
    EXPECT_EQ(log.lines, c.want_log);
    if (c.write_err) {
      EXPECT_EQ(removed, std::vector<std::string>{new_path});
    }
  }
}

TEST(TryConfigFileMigrationTest, UnreadableOldFileIsSilentlySkipped) {
  ScratchDir dir = NewDir();
  ASSERT_TRUE(fs::create_directory(fs::path(dir.path()) / "old.conf"));
  std::string new_path = dir.Join("Tessel") + Sep() + "server-state.conf";
  Log log;
  EXPECT_EQ(TryConfigFileMigration(log.Func(), dir.Join("old.conf"), new_path), new_path);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(base::Stat(new_path).has_value());
}

}  // namespace
}  // namespace paths
