#include "cmd/tessel-reference/reference.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(GeneratedTest, CellsKeepTablesWhole) {
  EXPECT_EQ(Cell("a|b\nc\r\nd"), "a\\|b c  d");
  EXPECT_EQ(Cell("plain text"), "plain text");
}

}  // namespace
}  // namespace reference
