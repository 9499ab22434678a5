#include "cmd/tessel-reference/drift.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace reference {
namespace {

// A reference of two commands and one record, small enough that the fixture
// document shows each way of drifting apart.
Reference Demo() {
  Reference ref;
  ref.blocks["demo errors"] = "\n| Code | Message |\n|---|---|\n| `broken` | `It broke.` |\n\n";
  ref.commands = {"demo run", "demo stop"};
  ref.records["demo result"] = {"ok", "error"};
  return ref;
}

std::vector<Document> Fixture() {
  auto docs = LoadDocuments(TESSEL_REFERENCE_TESTDATA "/docs");
  EXPECT_TRUE(docs.has_value()) << docs.error().Message();
  return docs.value_or(std::vector<Document>{});
}

// The fixture with its generated block filled from Demo().
std::vector<Document> FilledFixture() {
  std::vector<Document> docs = Fixture();
  auto changed = Refill(Demo(), docs);
  EXPECT_TRUE(changed.has_value()) << changed.error().Message();
  if (changed && changed->size() == 1) docs = *changed;
  return docs;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

TEST(DriftTest, OnlyMarkdownFilesAreRead) {
  std::vector<Document> docs = Fixture();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].name, "demo.md");
}

TEST(DriftTest, FilledFixtureAgrees) {
  std::vector<Document> docs = FilledFixture();
  ASSERT_EQ(docs.size(), 1u);
  std::string want = Fixture()[0].text;
  Replace(want, "<!-- generated: demo errors -->\n",
          "<!-- generated: demo errors -->\n" + Demo().blocks["demo errors"]);
  EXPECT_EQ(docs[0].text, want);
  EXPECT_EQ(Drift(Demo(), docs), std::vector<std::string>{});
  auto again = Refill(Demo(), docs);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty()) << "a filled document changed again";
}

TEST(DriftTest, EachDisagreementIsNamed) {
  struct Case {
    std::string name;
    std::function<void(Reference&, std::string&)> change;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"block never filled",
       [](Reference&, std::string& text) { text = Fixture()[0].text; },
       {"demo.md:3: generated block \"demo errors\" differs from the code: run ./run docs"}},
      {"message changed in the code",
       [](Reference& ref, std::string&) { Replace(ref.blocks["demo errors"], "It broke.", "It is broken."); },
       {"demo.md:3: generated block \"demo errors\" differs from the code: run ./run docs"}},
      {"block edited by hand",
       [](Reference&, std::string& text) { Replace(text, "It broke.", "It broke!"); },
       {"demo.md:3: generated block \"demo errors\" differs from the code: run ./run docs"}},
      {"block missing",
       [](Reference&, std::string& text) {
         Replace(text, "<!-- generated: demo errors -->", "<!-- generated: demo faults -->");
         Replace(text, "<!-- end generated: demo errors -->", "<!-- end generated: demo faults -->");
       },
       {"demo.md:3: generated block \"demo faults\" is not one the code makes",
        "no document holds the generated block \"demo errors\": add its marks, then run ./run docs"}},
      {"command without section",
       [](Reference& ref, std::string&) { ref.commands.push_back("demo pause"); },
       {"command \"demo pause\" has no section marked <!-- command: demo pause -->"}},
      {"section of a command that went",
       [](Reference& ref, std::string&) { ref.commands.pop_back(); },
       {"demo.md:16: section marked for \"demo stop\", which is no command"}},
      {"member missing from the table",
       [](Reference& ref, std::string&) { ref.records["demo result"].push_back("online"); },
       {"demo.md:21: member table \"demo result\" lacks the member \"online\""}},
      {"member the record lacks",
       [](Reference&, std::string& text) { Replace(text, "| `error` |", "| `errors` |"); },
       {"demo.md:21: member table \"demo result\" lacks the member \"error\"",
        "demo.md:21: member table \"demo result\" lists \"errors\", which the record does not have"}},
      {"record without a table",
       [](Reference& ref, std::string&) { ref.records["demo request"] = {"name"}; },
       {"record \"demo request\" has no member table marked <!-- members: demo request -->"}},
      {"table of no record",
       [](Reference&, std::string& text) {
         Replace(text, "<!-- members: demo result -->", "<!-- members: demo reply -->");
       },
       {"demo.md:21: member table for \"demo reply\", which is no record",
        "record \"demo result\" has no member table marked <!-- members: demo result -->"}},
      {"malformed marks",
       [](Reference&, std::string& text) { Replace(text, "<!-- end generated: demo errors -->\n", ""); },
       {"demo.md: line 3: generated block \"demo errors\" has no end mark",
        "no document holds the generated block \"demo errors\": add its marks, then run ./run docs",
        "command \"demo run\" has no section marked <!-- command: demo run -->",
        "command \"demo stop\" has no section marked <!-- command: demo stop -->",
        "record \"demo result\" has no member table marked <!-- members: demo result -->"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reference ref = Demo();
    std::vector<Document> docs = FilledFixture();
    ASSERT_EQ(docs.size(), 1u);
    c.change(ref, docs[0].text);
    EXPECT_EQ(Drift(ref, docs), c.want);
  }
}

TEST(DriftTest, MissingFolderIsAnError) {
  auto docs = LoadDocuments(TESSEL_REFERENCE_TESTDATA "/no-such-folder");
  EXPECT_FALSE(docs.has_value());
}

}  // namespace
}  // namespace reference
