#include "harness/result_matchers.h"
#include "types/opt/bool_json.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace opt {
namespace {

TEST(BoolJSONTest, Writes) {
  struct Case {
    Bool in;
    std::string want;
  };
  Case cases[] = {{Bool(), "null"}, {Bool::True(), "true"}, {Bool::False(), "false"}, {Bool::Unset(), "null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.Text());
    EXPECT_EQ(*json::Marshal(c.in), c.want);
  }
  auto bad = json::Marshal(Bool("maybe"));
  EXPECT_THAT(bad, harness::FailedWithMessage(::testing::HasSubstr("invalid opt.Bool value \"maybe\"")));
}

TEST(BoolJSONTest, Reads) {
  struct Case {
    std::string in;
    std::string want_text;
    std::string want_error;
  };
  Case cases[] = {
      {"null", "unset", ""},
      {"true", "true", ""},
      {" false ", "false", ""},
      {R"("true")", "", R"(invalid opt.Bool value "\"true\"")"},
      {"1", "", R"(invalid opt.Bool value "1")"},
      {R"({"a":[1]})", "", R"(invalid opt.Bool value "{\"a\":[1]}")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Bool b;
    auto res = json::Unmarshal(c.in, b);
    if (c.want_error.empty()) {
      ASSERT_TRUE(res.has_value()) << res.error().Message();
      EXPECT_EQ(b.Text(), c.want_text);
    } else {
      EXPECT_THAT(res, harness::FailedWithMessage(c.want_error));
    }
  }
}

}  // namespace
}  // namespace opt
