#include "types/opt/bool.h"

#include <gtest/gtest.h>

namespace opt {
namespace {

TEST(BoolTest, GetAndEqualBoolPerContent) {
  struct Case {
    Bool b;
    bool value, ok;
  };
  Case cases[] = {
      {Bool::Empty(), false, false},
      {Bool::True(), true, true},
      {Bool::False(), false, true},
      {Bool::Unset(), false, false},
      // Only the two exact texts carry a boolean; knob spellings do not.
      {Bool("1"), false, false},
      {Bool("True"), false, false},
      {Bool("TRUE"), false, false},
      {Bool(" true"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + c.b.Text() + "\"");
    auto [value, ok] = c.b.Get();
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(c.b.EqualBool(true), c.ok && c.value);
    EXPECT_EQ(c.b.EqualBool(false), c.ok && !c.value);
  }
}

TEST(BoolTest, FactoriesHoldTheirTexts) {
  EXPECT_EQ(Bool::Empty().Text(), "");
  EXPECT_EQ(Bool().Text(), "");
  EXPECT_EQ(Bool::True().Text(), "true");
  EXPECT_EQ(Bool::False().Text(), "false");
  EXPECT_EQ(Bool::Unset().Text(), "unset");
  EXPECT_EQ(Bool::Of(true), Bool::True());
  EXPECT_EQ(Bool::Of(false), Bool::False());
}

TEST(BoolTest, SetAndClear) {
  Bool b = Bool::Unset();
  b.Set(true);
  EXPECT_EQ(b.Text(), "true");
  b.Set(false);
  EXPECT_EQ(b.Text(), "false");
  EXPECT_TRUE(b.EqualBool(false));
  b.Clear();
  EXPECT_EQ(b, Bool::Empty());
  EXPECT_FALSE(b.Get().ok);

  Bool odd("maybe");
  odd.Set(true);
  EXPECT_EQ(odd, Bool::True());
}

TEST(BoolTest, ComparesByText) {
  EXPECT_EQ(Bool("true"), Bool::True());
  EXPECT_NE(Bool::Empty(), Bool::Unset());
  EXPECT_NE(Bool::True(), Bool::False());
  EXPECT_NE(Bool("1"), Bool::True());
}

}  // namespace
}  // namespace opt
