#include "cmd/tessel-agent/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

namespace agent {
namespace {

TEST(TextsTest, EveryEntryIsCompleteAndDistinct) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const failureText& t : failureTexts()) {
    SCOPED_TRACE(std::string(t.error) + ": " + std::string(t.message));
    EXPECT_EQ(&textOf(t.id), &t);
    EXPECT_FALSE(t.error.empty());
    EXPECT_TRUE(std::all_of(t.error.begin(), t.error.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }));
    EXPECT_TRUE(t.message.ends_with('.'));
    EXPECT_FALSE(t.meaning.empty());
    EXPECT_FALSE(t.action.empty());
    EXPECT_TRUE(seen.emplace(t.error, t.message).second) << "listed twice";
  }
  EXPECT_EQ(seen.size(), 7u);
}

}  // namespace
}  // namespace agent
