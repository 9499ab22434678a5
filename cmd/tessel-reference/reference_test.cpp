#include "cmd/tessel-reference/reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "base/encoding.h"
#include "base/file.h"

#include "cmd/tessel-agent/agent.h"
#include "cmd/tessel-agent/texts.h"
#include "cmd/tessel-migrate/migrate.h"
#include "internal/migration/messages.h"

namespace reference {
namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(GeneratedTest, ErrorTablesHoldEveryTextOnce) {
  Reference ref = FromCode();
  const std::string& agent_errors = ref.blocks["tessel-agent errors"];
  for (const agent::failureText& t : agent::failureTexts()) {
    SCOPED_TRACE(t.message);
    EXPECT_EQ(Count(agent_errors, "| `" + std::string(t.error) + "` | `" + std::string(t.message) + "` | " +
                                      std::string(t.meaning) + " | " + std::string(t.action) + " |\n"),
              1u);
  }
  const std::string& migrate_errors = ref.blocks["tessel-migrate errors"];
  for (const migration::MessageText& t : migration::MessageTexts()) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(Count(migrate_errors, "| `" + std::string(t.text) + "` | " + std::string(t.meaning) + " | " +
                                        std::string(t.action) + " |\n"),
              1u);
  }
}

TEST(GeneratedTest, CommandListsFollowTheCommandTables) {
  Reference ref = FromCode();
  std::string want_agent = "\n";
  for (const agent::command& c : agent::commands()) {
    want_agent += "- `tessel-agent " + std::string(c.name) + "`: " + std::string(c.summary) + "\n";
  }
  EXPECT_EQ(ref.blocks["tessel-agent commands"], want_agent + "\n");
  std::string want_migrate = "\n";
  for (const migrate::command& c : migrate::commands()) {
    want_migrate += "- `tessel-migrate " + std::string(c.name) + "`: " + std::string(c.summary) + "\n";
  }
  EXPECT_EQ(ref.blocks["tessel-migrate commands"], want_migrate + "\n");
  EXPECT_EQ(ref.commands.size(), agent::commands().size() + migrate::commands().size());
  EXPECT_EQ(ref.commands.front(), "tessel-agent status");
  EXPECT_EQ(ref.commands.back(), "tessel-migrate restore-source-mode");
}

TEST(GeneratedTest, RecordsAreTheProgramsDocuments) {
  Reference ref = FromCode();
  EXPECT_EQ(ref.records["tessel-agent begin-request"], (std::vector<std::string>{"device_name", "control_url"}));
  EXPECT_EQ(ref.records["tessel-migrate prepared"],
            (std::vector<std::string>{"encrypted", "hardware_attestation", "machine_key"}));
  EXPECT_EQ(ref.records["tessel-migrate restored"], std::vector<std::string>{"restored"});
  EXPECT_EQ(ref.records["tessel-migrate error"], std::vector<std::string>{"error"});
  EXPECT_EQ(ref.records["tessel-agent result"].size(), 13u);
  EXPECT_EQ(ref.records["tessel-migrate snapshot"].size(), 14u);
  EXPECT_EQ(ref.records.size(), 6u);
}

// Every folder below the root that holds a CMakeLists.txt, outside the
// folders that are no packages, is listed once, in name order, with the first
// line of its CMakeLists.txt as its summary: what CMake found is what is there.
TEST(GeneratedTest, PackageListHoldsEveryPackageFolder) {
  namespace fs = std::filesystem;
  const fs::path root = TESSEL_SOURCE_DIR;
  std::set<std::string> others;
  std::istringstream words(TESSEL_OTHER_FOLDERS);
  for (std::string w; words >> w;) others.insert(w);
  ASSERT_TRUE(others.contains("build"));

  std::vector<std::string> folders;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it.depth() == 0 && it->is_directory() && (others.contains(name) || name.starts_with("."))) {
      it.disable_recursion_pending();
    } else if (name == "CMakeLists.txt" && it.depth() > 0) {
      folders.push_back(it->path().parent_path().lexically_relative(root).generic_string());
    }
  }
  std::sort(folders.begin(), folders.end());
  ASSERT_GT(folders.size(), 30u);

  std::vector<std::string> listed;
  for (const Package& p : Packages()) listed.emplace_back(p.folder);
  EXPECT_EQ(listed, folders);

  std::string want = "\n";
  for (const std::string& folder : folders) {
    auto text = base::ReadFile((root / folder / "CMakeLists.txt").string());
    ASSERT_TRUE(text.has_value()) << text.error().Message();
    std::string_view first = base::AsText(*text);
    first = first.substr(0, first.find('\n'));
    ASSERT_TRUE(first.starts_with("# ")) << folder;
    want += "- `" + folder + "`: " + std::string(first.substr(2)) + "\n";
  }
  EXPECT_EQ(FromCode().blocks["packages"], want + "\n");
}

TEST(GeneratedTest, CellsKeepTablesWhole) {
  EXPECT_EQ(Cell("a|b\nc\r\nd"), "a\\|b c  d");
  EXPECT_EQ(Cell("plain text"), "plain text");
}

}  // namespace
}  // namespace reference
