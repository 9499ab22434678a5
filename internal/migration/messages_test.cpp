#include "internal/migration/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace migration {
namespace {

TEST(Messages, EveryEntryIsCompleteAndDistinct) {
  std::set<std::string_view> seen;
  for (const MessageText& t : MessageTexts()) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(&TextOf(t.id), &t);
    EXPECT_FALSE(t.text.empty());
    EXPECT_FALSE(t.meaning.empty());
    EXPECT_FALSE(t.action.empty());
    EXPECT_TRUE(seen.insert(t.text).second) << "listed twice";
  }
  EXPECT_EQ(seen.size(), 26u);
}

TEST(Messages, FailureIsThePlainText) {
  for (const MessageText& t : MessageTexts()) {
    SCOPED_TRACE(t.text);
    base::Error e = Failure(t.id);
    EXPECT_EQ(e.Message(), t.text);
    EXPECT_EQ(e.Cause(), nullptr);
    EXPECT_EQ(e.Identity(), nullptr);
  }
}

}  // namespace
}  // namespace migration
