#include "types/preftype/netfilter.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace preftype {
namespace {

TEST(NetfilterModeTest, NamesAndJSON) {
  EXPECT_EQ(String(NetfilterMode::kOff), "off");
  EXPECT_EQ(String(NetfilterMode::kNoDivert), "nodivert");
  EXPECT_EQ(String(NetfilterMode::kOn), "on");
  EXPECT_EQ(String(NetfilterMode{3}), "???");
  EXPECT_EQ(String(NetfilterMode{-1}), "???");
  EXPECT_EQ(*json::Marshal(NetfilterMode::kOn), "2");
  NetfilterMode m{};
  ASSERT_TRUE(json::Unmarshal("7", m).has_value());
  EXPECT_EQ(static_cast<int64_t>(m), 7);
  EXPECT_FALSE(json::Unmarshal("\"on\"", m).has_value());
}

}  // namespace
}  // namespace preftype
