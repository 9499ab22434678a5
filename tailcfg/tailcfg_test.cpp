#include "tailcfg/tailcfg.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace tailcfg {
namespace {

TEST(IDTest, ZeroAndDisplayForms) {
  EXPECT_TRUE(StableNodeID().IsZero());
  EXPECT_FALSE(StableNodeID("n1").IsZero());
  EXPECT_TRUE(StableNodeID("n1") == "n1");
  EXPECT_FALSE(StableNodeID("n1") == "N1");
  EXPECT_TRUE(StableNodeID("a") < StableNodeID("b"));
  EXPECT_TRUE(NodeID().IsZero());
  EXPECT_FALSE(NodeID(-1).IsZero());
  EXPECT_TRUE(UserID().IsZero());
  EXPECT_EQ(NodeID(42).String(), "nodeid:42");
  EXPECT_EQ(NodeID(-7).String(), "nodeid:-7");
  EXPECT_EQ(UserID(INT64_MAX).String(), "userid:9223372036854775807");
  EXPECT_EQ(UserID(INT64_MIN).String(), "userid:-9223372036854775808");
}

TEST(IDTest, JSONForms) {
  EXPECT_EQ(*json::Marshal(StableNodeID("nABC<")), R"("nABC\u003c")");
  EXPECT_EQ(*json::Marshal(NodeID(-3)), "-3");
  EXPECT_EQ(*json::Marshal(std::map<UserID, int>{{UserID(9), 1}, {UserID(10), 2}, {UserID(-1), 3}}),
            R"({"-1":3,"10":2,"9":1})");

  UserID u;
  ASSERT_TRUE(json::Unmarshal("9223372036854775807", u).has_value());
  EXPECT_EQ(u, UserID(INT64_MAX));

  struct Case {
    std::string input, want;
  };
  Case cases[] = {
      {"1.0", "json: cannot decode number 1.0 into tailcfg.UserID"},
      {"1e3", "json: cannot decode number 1e3 into tailcfg.UserID"},
      {"9223372036854775808", "json: cannot decode number 9223372036854775808 into tailcfg.UserID"},
      {R"("5")", "json: cannot decode string into tailcfg.UserID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    UserID v(5);
    auto res = json::Unmarshal(c.input, v);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().Message(), c.want);
  }
}

TEST(IDTest, UserIDMapKeys) {
  struct Case {
    std::string input;
    std::optional<int64_t> want;  // nullopt: the decode fails
  };
  Case cases[] = {
      {R"({"-12":"a"})", -12},       {R"({"+12":"a"})", 12},           {R"({"1x":"a"})", std::nullopt},
      {R"({"":"a"})", std::nullopt}, {R"({"1.5":"a"})", std::nullopt}, {R"({"9223372036854775808":"a"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::map<UserID, std::string> m;
    auto res = json::Unmarshal(c.input, m);
    if (!c.want) {
      ASSERT_FALSE(res.has_value());
      EXPECT_TRUE(res.error().Message().starts_with("json: cannot decode number "));
      EXPECT_TRUE(res.error().Message().ends_with(" into tailcfg.UserID"));
      continue;
    }
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_EQ(m.at(UserID(*c.want)), "a");
  }
}

TEST(RawMessageTest, KeepsBytesAsTheyStand) {
  std::vector<RawMessage> list;
  ASSERT_TRUE(json::Unmarshal(R"([ {"b" : 1,  "a":[ ]} , null,"x\u0041", 1.50e+3 ,true])", list).has_value());
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].Text(), R"({"b" : 1,  "a":[ ]})");
  EXPECT_EQ(list[1].Text(), "null");
  EXPECT_EQ(list[2].Text(), R"("x\u0041")");
  EXPECT_EQ(list[3].Text(), "1.50e+3");
  EXPECT_EQ(list[4].Text(), "true");
  list.emplace_back();
  EXPECT_EQ(*json::Marshal(list), R"([{"b" : 1,  "a":[ ]},null,"x\u0041",1.50e+3,true,null])");
}

TEST(RawMessageTest, InvalidTextFailsTheWrite) {
  for (std::string text : {"{", "1 2", "nul", "<b>"}) {
    SCOPED_TRACE(text);
    auto res = json::Marshal(std::vector<RawMessage>{RawMessage(text)});
    ASSERT_FALSE(res.has_value());
    EXPECT_TRUE(res.error().Message().starts_with("json: error calling MarshalJSON for type tailcfg.RawMessage: "))
        << res.error().Message();
    ASSERT_NE(res.error().Cause(), nullptr);
  }
}

TEST(TailcfgRecordTest, WritesEveryMemberAndOmitsByRule) {
  UserProfile up;
  EXPECT_EQ(*json::Marshal(up), R"({"ID":0,"LoginName":"","DisplayName":""})");
  up.Groups.emplace();
  EXPECT_EQ(*json::Marshal(up), R"({"ID":0,"LoginName":"","DisplayName":""})");
  up = {UserID(-5), "a@b", "A & B", "https://p/x.png", std::vector<std::string>{"g1", "g2"}};
  EXPECT_EQ(*json::Marshal(up),
            R"({"ID":-5,"LoginName":"a@b","DisplayName":"A \u0026 B","ProfilePicURL":"https://p/x.png",)"
            R"("Groups":["g1","g2"]})");

  EXPECT_EQ(*json::Marshal(ClientVersion{}), "{}");
  EXPECT_EQ(*json::Marshal(ClientVersion{true, "1.2", true, true, "u", "t"}),
            R"({"RunningLatest":true,"LatestVersion":"1.2","UrgentSecurityUpdate":true,"Notify":true,)"
            R"("NotifyURL":"u","NotifyText":"t"})");

  EXPECT_EQ(*json::Marshal(Location{}), "{}");
  EXPECT_EQ(*json::Marshal(Location{"", "", "", "", -0.0, 0, 0}), "{}");
  EXPECT_EQ(*json::Marshal(Location{"Canada", "CA", "Toronto", "TOR", 43.65, -79.38, -2}),
            R"({"Country":"Canada","CountryCode":"CA","City":"Toronto","CityCode":"TOR","Latitude":43.65,)"
            R"("Longitude":-79.38,"Priority":-2})");

  EXPECT_EQ(*json::Marshal(DNSRecord{}), R"({"Name":"","Value":""})");
  EXPECT_EQ(*json::Marshal(DNSRecord{"a.", "AAAA", "::1"}), R"({"Name":"a.","Type":"AAAA","Value":"::1"})");
}

TEST(TailcfgRecordTest, ReadsBackWhatItWrote) {
  UserProfile up{UserID(77), "l", "d", "p", std::vector<std::string>{}};
  UserProfile got;
  ASSERT_TRUE(
      json::Unmarshal(R"({"id":77,"LOGINNAME":"l","DisplayName":"d","ProfilePicURL":"p","Groups":[],"x":1})", got)
          .has_value());
  EXPECT_EQ(got, up);

  NodeCapMap caps;
  ASSERT_TRUE(json::Unmarshal(R"({"b":null,"a":[{"x":1}],"c":[]})", caps).has_value());
  EXPECT_FALSE(caps.at("b").has_value());
  EXPECT_EQ(caps.at("c")->size(), 0u);
  EXPECT_EQ(*json::Marshal(caps), R"({"a":[{"x":1}],"b":null,"c":[]})");

  Location loc;
  auto res = json::Unmarshal(R"({"Priority":1.5})", loc);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Message(), "json: cannot decode number 1.5 into int64");
}

}  // namespace
}  // namespace tailcfg
