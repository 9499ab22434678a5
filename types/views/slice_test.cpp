#include "harness/result_matchers.h"
#include "types/views/slice.h"

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

namespace views {
namespace {

TEST(SliceTest, JSONFormIsTheList) {
  EXPECT_EQ(*json::Marshal(Slice<std::string>()), "null");
  EXPECT_EQ(*json::Marshal(Slice<std::string>(std::vector<std::string>{})), "[]");
  EXPECT_EQ(*json::Marshal(Slice<int>({1, -2})), "[1,-2]");
}

TEST(SliceTest, FreshViewDecodes) {
  struct Case {
    std::string input;
    bool has_list;
    std::vector<int> want;
  };
  Case cases[] = {
      {"[3,4]", true, {3, 4}},
      {"[]", true, {}},
      {"null", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Slice<int> v;
    ASSERT_TRUE(json::Unmarshal(c.input, v).has_value());
    EXPECT_EQ(v.HasList(), c.has_list);
    EXPECT_EQ(v.AsVector(), c.want);
    EXPECT_EQ(std::vector<int>(v.begin(), v.end()), c.want);
    EXPECT_EQ(v.Len(), c.want.size());
  }
}

TEST(SliceTest, FilledViewRefusesAnotherList) {
  for (std::string input : {"[5]", "[]", "null"}) {
    SCOPED_TRACE(input);
    Slice<int> v(std::vector<int>{});
    auto res = json::Unmarshal(input, v);
    EXPECT_THAT(res, harness::FailedWithMessage("already initialized"));
    EXPECT_EQ(v.Len(), 0u);
  }
}

TEST(SliceTest, ElementErrorsFailTheDecode) {
  Slice<int> v;
  auto res = json::Unmarshal(R"([1,"x"])", v);
  ASSERT_THAT(res, harness::FailedWithMessage("json: cannot decode string into int32"));
  Slice<int> fresh;
  res = json::Unmarshal("{}", fresh);
  EXPECT_THAT(res, harness::FailedWithMessage("json: cannot decode object into slice"));
}

}  // namespace
}  // namespace views
