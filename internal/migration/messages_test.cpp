#include "internal/migration/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace migration {
namespace {

TEST(MessagesTest, EveryEntryIsCompleteAndDistinct) {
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

TEST(MessagesTest, FailureIsThePlainText) {
  for (const MessageText& t : MessageTexts()) {
    SCOPED_TRACE(t.text);
    base::Error e = Failure(t.id);
    EXPECT_EQ(e.Message(), t.text);
    EXPECT_EQ(e.Cause(), nullptr);
    EXPECT_EQ(e.Identity(), nullptr);
  }
}

// The reason behind a refusal travels with it for the tests and the logs of
// a caller; the message stays the step's fixed text.
TEST(MessagesTest, FailureWithACauseKeepsTheText) {
  static const base::ErrorIdentity kReason{"a reason"};
  for (const MessageText& t : MessageTexts()) {
    SCOPED_TRACE(t.text);
    base::Error e = Failure(t.id, base::Error("lock held by another run", kReason));
    EXPECT_EQ(e.Message(), t.text);
    EXPECT_EQ(e.Identity(), nullptr);
    ASSERT_NE(e.Cause(), nullptr);
    EXPECT_EQ(e.Cause()->Message(), "lock held by another run");
    EXPECT_TRUE(e.Is(kReason));
  }
}

}  // namespace
}  // namespace migration
