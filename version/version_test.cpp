#include "version/version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <regex>
#include <thread>
#include <vector>

#include "version/embedded.h"

namespace version {
namespace {

constexpr std::string_view kRevision = "0123456789abcdef0123456789abcdef01234567";

TEST(VersionTest, BaseVersionIsTrimmed) { EXPECT_EQ(baseVersion(), "1.102.4"); }

TEST(VersionTest, ReadEmbeddedInfoFromFullRecord) {
  BuildSetting settings[] = {
      {"vcs", "git"},
      {"vcs.revision", kRevision},
      {"vcs.time", "2024-05-01T10:34:56Z"},
      {"vcs.modified", "true"},
  };
  embeddedInfo info = readEmbeddedInfo(settings);
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.commit, kRevision);
  EXPECT_EQ(info.commitDate, "20240501");
  EXPECT_EQ(info.commitTime, "2024-05-01T10:34:56Z");
  EXPECT_TRUE(info.dirty);
}

TEST(VersionTest, ReadEmbeddedInfoRules) {
  struct Case {
    std::string name;
    std::vector<BuildSetting> settings;
    bool valid;
    std::string commitDate;
    bool dirty;
  };
  Case cases[] = {
      {"no settings", {}, false, "", false},
      {"clean tree",
       {{"vcs.revision", kRevision}, {"vcs.time", "2023-12-31T23:59:59Z"}, {"vcs.modified", "false"}},
       true,
       "20231231",
       false},
      {"modified must be exactly true",
       {{"vcs.revision", kRevision}, {"vcs.time", "2023-12-31T23:59:59Z"}, {"vcs.modified", "True"}},
       true,
       "20231231",
       false},
      {"only the first ten characters make the date",
       {{"vcs.revision", kRevision}, {"vcs.time", "2023-12-31"}},
       true,
       "20231231",
       false},
      {"time shorter than ten characters", {{"vcs.revision", kRevision}, {"vcs.time", "2023-12-3"}}, false, "", false},
      {"no time", {{"vcs.revision", kRevision}, {"vcs.modified", "true"}}, false, "", false},
      {"no revision", {{"vcs.time", "2023-12-31T23:59:59Z"}, {"vcs.modified", "true"}}, false, "", false},
      {"empty revision", {{"vcs.revision", ""}, {"vcs.time", "2023-12-31T23:59:59Z"}}, false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    embeddedInfo info = readEmbeddedInfo(c.settings);
    EXPECT_EQ(info.valid, c.valid);
    EXPECT_EQ(info.commitDate, c.commitDate);
    EXPECT_EQ(info.dirty, c.dirty);
    if (!c.valid) {
      // An invalid record is the empty one, whatever partial facts it saw.
      EXPECT_EQ(info.commit, "");
      EXPECT_EQ(info.commitTime, "");
    }
  }
}

TEST(VersionTest, LongVersionForms) {
  BuildSetting dirtyTree[] = {
      {"vcs.revision", kRevision}, {"vcs.time", "2024-05-01T10:34:56Z"}, {"vcs.modified", "true"}};
  BuildSetting cleanTree[] = {
      {"vcs.revision", kRevision}, {"vcs.time", "2024-05-01T10:34:56Z"}, {"vcs.modified", "false"}};
  BuildSetting shortCommit[] = {{"vcs.revision", "abc12"}, {"vcs.time", "2024-05-01T10:34:56Z"}};
  BuildSetting shortTime[] = {{"vcs.revision", kRevision}, {"vcs.time", "2024-05"}};
  struct Case {
    std::string name;
    BuildRecord record;
    std::string want;
  };
  Case cases[] = {
      {"modified tree", {dirtyTree, "", false}, "1.102.4-dev20240501-t012345678-dirty"},
      {"clean tree", {cleanTree, "", false}, "1.102.4-dev20240501-t012345678"},
      {"dirty stamp on a clean tree", {cleanTree, "", true}, "1.102.4-dev20240501-t012345678-dirty"},
      {"commit shorter than nine characters is used whole", {shortCommit, "", false}, "1.102.4-dev20240501-tabc12"},
      {"no settings", {{}, "", false}, "1.102.4-ERR-BuildInfo"},
      {"no settings, dirty stamp", {{}, "", true}, "1.102.4-ERR-BuildInfo"},
      {"short commit time", {shortTime, "", false}, "1.102.4-ERR-BuildInfo"},
      {"long stamp wins", {dirtyTree, "1.102.4-custom", true}, "1.102.4-custom"},
      {"long stamp without settings", {{}, "9.9.9", false}, "9.9.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(longVersion(c.record, readEmbeddedInfo(c.record.settings)), c.want);
  }
}

TEST(VersionTest, CommitAbbrevAndDirtySuffix) {
  embeddedInfo info;
  info.commit = std::string(kRevision);
  EXPECT_EQ(commitAbbrev(info), "012345678");
  info.commit = "123456789";
  EXPECT_EQ(commitAbbrev(info), "123456789");
  info.commit = "";
  EXPECT_EQ(commitAbbrev(info), "");

  info.dirty = false;
  EXPECT_EQ(dirtySuffix(info, false), "");
  EXPECT_EQ(dirtySuffix(info, true), "-dirty");
  info.dirty = true;
  EXPECT_EQ(dirtySuffix(info, false), "-dirty");
}

// This build's own record: what stamp.cmake wrote for the tree it was built from.
TEST(VersionTest, RecordedBuildMatchesLong) {
  BuildRecord record = recordedBuild();
  EXPECT_EQ(record.longStamp, "");
  EXPECT_FALSE(record.dirtyStamp);
  if (record.settings.empty()) {
    EXPECT_EQ(Long(), "1.102.4-ERR-BuildInfo");
    return;
  }
  ASSERT_EQ(record.settings.size(), 3u);
  EXPECT_EQ(record.settings[0].key, "vcs.revision");
  EXPECT_TRUE(std::regex_match(std::string(record.settings[0].value), std::regex("[0-9a-f]{40}")))
      << record.settings[0].value;
  EXPECT_EQ(record.settings[1].key, "vcs.time");
  EXPECT_TRUE(
      std::regex_match(std::string(record.settings[1].value), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")))
      << record.settings[1].value;
  EXPECT_EQ(record.settings[2].key, "vcs.modified");
  EXPECT_TRUE(record.settings[2].value == "true" || record.settings[2].value == "false");

  std::string want =
      "1.102.4-dev" + std::string(record.settings[1].value.substr(0, 4)) +
      std::string(record.settings[1].value.substr(5, 2)) + std::string(record.settings[1].value.substr(8, 2)) + "-t" +
      std::string(record.settings[0].value.substr(0, 9)) + (record.settings[2].value == "true" ? "-dirty" : "");
  EXPECT_EQ(Long(), want);
}

// Eight threads make the first calls together; each copies what it was given
// at once, since a caller let through before the text is complete sees it
// short or empty. Writes one line per fault to standard error.
[[noreturn]] void FirstCallsFromEightThreads(const std::string& want) {
  std::vector<std::string> seen(8);
  std::vector<const std::string*> where(seen.size());
  std::latch go(static_cast<std::ptrdiff_t>(seen.size()));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      const std::string& text = Long();
      seen[i] = text;
      where[i] = &text;
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] != want) std::fprintf(stderr, "caller %d saw \"%s\"\n", static_cast<int>(i), seen[i].c_str());
    if (where[i] != &Long()) std::fprintf(stderr, "caller %d was given a text of its own\n", static_cast<int>(i));
  }
  std::fflush(stderr);
  std::_Exit(0);
}

// In a fresh copy of this program, so that these are the first calls.
TEST(VersionDeathTest, ConcurrentFirstCallersAllSeeTheWholeText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // What the record gives, worked out without Long().
  BuildRecord record = recordedBuild();
  const std::string want = longVersion(record, readEmbeddedInfo(record.settings));
  ASSERT_FALSE(want.empty());
  EXPECT_EXIT(FirstCallsFromEightThreads(want), testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace version
