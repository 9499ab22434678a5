#include "cmd/tessel-reference/markdown.h"

#include <gtest/gtest.h>

#include <string>

namespace reference {
namespace {

TEST(MarksTest, FindsBlocksCommandsAndMemberTables) {
  const std::string text =
      "# t\r\n"
      "<!-- generated: a b -->\n"
      "old\n"
      "<!-- end generated: a b -->\n"
      "  <!-- command: p c -->  \n"
      "<!-- members: p r -->\n"
      "\n"
      "| Member | Type |\n"
      "|---|---|\n"
      "| `x` | t |\n"
      "|`y`|t|\n"
      "after\n"
      "| `z` | not in the table |\n";
  auto marks = ParseMarks(text);
  ASSERT_TRUE(marks.has_value()) << marks.error().Message();
  ASSERT_EQ(marks->blocks.size(), 1u);
  EXPECT_EQ(marks->blocks[0].name, "a b");
  EXPECT_EQ(marks->blocks[0].line, 2u);
  EXPECT_EQ(marks->blocks[0].content, "old\n");
  ASSERT_EQ(marks->commands.size(), 1u);
  EXPECT_EQ(marks->commands[0].name, "p c");
  EXPECT_EQ(marks->commands[0].line, 5u);
  ASSERT_EQ(marks->tables.size(), 1u);
  EXPECT_EQ(marks->tables[0].name, "p r");
  EXPECT_EQ(marks->tables[0].members, (std::vector<std::string>{"x", "y"}));
}

TEST(MarksTest, MalformedMarksNameTheirLine) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"block without end", "x\n<!-- generated: a -->\n<!-- end generated: b -->\n",
       "line 2: generated block \"a\" has no end mark"},
      {"end without start", "<!-- end generated: a -->\n",
       "line 1: end mark of generated block \"a\" without its start"},
      {"members without table", "<!-- members: r -->\n\ntext\n", "line 1: no table after the members mark"},
      {"members at the end", "<!-- members: r -->\n| only a header |\n", "line 1: no table after the members mark"},
      {"row without a name", "<!-- members: r -->\n| m |\n|---|\n| `a` |\n| b |\n",
       "line 5: first cell \"b\" is not one `name`"},
      {"row with two names", "<!-- members: r -->\n| m |\n|---|\n| `a` or `b` |\n",
       "line 4: first cell \"`a` or `b`\" is not one `name`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto marks = ParseMarks(c.text);
    ASSERT_FALSE(marks.has_value());
    EXPECT_EQ(marks.error().Message(), c.want);
  }
}

TEST(MarksTest, FillReplacesOnlyBlockContents) {
  const std::string text =
      "head\n<!-- generated: a -->\nold a\n<!-- end generated: a -->\nmiddle\n"
      "<!-- generated: b -->\n<!-- end generated: b -->\ntail";
  auto filled = FillBlocks(text, {{"a", "new a\n"}, {"b", "\nnew b\n\n"}});
  ASSERT_TRUE(filled.has_value()) << filled.error().Message();
  EXPECT_EQ(*filled,
            "head\n<!-- generated: a -->\nnew a\n<!-- end generated: a -->\nmiddle\n"
            "<!-- generated: b -->\n\nnew b\n\n<!-- end generated: b -->\ntail");
  auto again = FillBlocks(*filled, {{"a", "new a\n"}, {"b", "\nnew b\n\n"}});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *filled);
}

TEST(MarksTest, FillRefusesAnUnknownBlock) {
  auto filled = FillBlocks("<!-- generated: a -->\n<!-- end generated: a -->\n", {{"b", "x"}});
  ASSERT_FALSE(filled.has_value());
  EXPECT_EQ(filled.error().Message(), "line 1: no generated block is named \"a\"");
}

}  // namespace
}  // namespace reference
