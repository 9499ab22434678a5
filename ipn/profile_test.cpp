#include "ipn/profile.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace ipn {
namespace {

LoginProfile FullProfile() {
  LoginProfile p;
  p.ID = "5a1c";
  p.Name = "user@example.com";
  p.NetworkProfile = {"tail.example", "example.com", "Example <Inc>"};
  p.Key = "profile-5a1c";
  p.UserProfile = {tailcfg::UserID(77), "user@example.com", "User", "", std::nullopt};
  p.NodeID = tailcfg::StableNodeID("nABC123CNTRL");
  p.LocalUserID = "S-1-5-21-0-0-0-1000";
  p.ControlURL = "https://controlplane.example";
  p.Created = *base::Time::ParseRFC3339("2024-06-01T12:30:00.25+02:00");
  return p;
}

constexpr std::string_view kFullProfileJSON =
    R"({"ID":"5a1c","Name":"user@example.com","NetworkProfile":{"MagicDNSName":"tail.example",)"
    R"("DomainName":"example.com","DisplayName":"Example \u003cInc\u003e"},"Key":"profile-5a1c",)"
    R"("UserProfile":{"ID":77,"LoginName":"user@example.com","DisplayName":"User"},"NodeID":"nABC123CNTRL",)"
    R"("LocalUserID":"S-1-5-21-0-0-0-1000","ControlURL":"https://controlplane.example",)"
    R"("Created":"2024-06-01T12:30:00.25+02:00"})";

TEST(LoginProfileTest, WritesEveryMemberInOrder) {
  EXPECT_EQ(*json::Marshal(FullProfile()), kFullProfileJSON);
  auto back = DecodeLoginProfile(kFullProfileJSON);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, FullProfile());
}

TEST(LoginProfileTest, ZeroCreatedIsOmitted) {
  constexpr std::string_view kZero =
      R"({"ID":"","Name":"","NetworkProfile":{"MagicDNSName":"","DomainName":"","DisplayName":""},"Key":"",)"
      R"("UserProfile":{"ID":0,"LoginName":"","DisplayName":""},"NodeID":"","LocalUserID":"","ControlURL":""})";
  LoginProfile p;
  EXPECT_EQ(*json::Marshal(p), kZero);
  // The zero instant written with another offset is still the zero instant.
  p.Created = base::Time::FromUnix(base::Time().UnixSeconds(), 0, 3600);
  EXPECT_EQ(*json::Marshal(p), kZero);
}

TEST(LoginProfileTest, KeyOnlyBodyLeavesTheRestZero) {
  for (std::string key : {"profile-3f2a", "_machinekey", "a \"quoted\" k\xc3\xa9y"}) {
    SCOPED_TRACE(key);
    std::string body;
    json::AppendString(body, key);
    body = "{\"Key\":" + body + "}";
    auto p = DecodeLoginProfile(body);
    ASSERT_TRUE(p.has_value()) << p.error().Message();
    EXPECT_EQ(p->Key, key);
    LoginProfile want;
    want.Key = key;
    EXPECT_EQ(*p, want);
  }
}

TEST(LoginProfileTest, NullBodyGivesTheZeroProfile) {
  auto p = DecodeLoginProfile(" null ");
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_EQ(*p, LoginProfile{});
}

TEST(LoginProfileListTest, DecodesNullEmptyAndFilledLists) {
  struct Case {
    std::string body;
    std::vector<std::string> keys;
  };
  Case cases[] = {
      {"null", {}},
      {"[]", {}},
      {" [ {\"Key\":\"a\"} , {\"key\":\"b\",\"Other\":{}} ] ", {"a", "b"}},
      {"[null]", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto list = DecodeLoginProfiles(c.body);
    ASSERT_TRUE(list.has_value()) << list.error().Message();
    std::vector<std::string> keys;
    for (const auto& p : *list) keys.push_back(p.Key);
    EXPECT_EQ(keys, c.keys);
  }
}

// The decode error's message, or "decoded" when the body decodes.
template <typename T>
std::string ErrorText(const base::Result<T>& res) {
  return res.has_value() ? "decoded" : res.error().Message();
}

TEST(LoginProfileListTest, FailuresNameTheirCause) {
  struct Case {
    bool list;
    std::string body, want;
  };
  Case cases[] = {
      {true, "{}", "json: cannot decode object into slice"},
      {true, "[1]", "json: cannot decode number into ipn.LoginProfile"},
      {true, "[] []", "invalid character '[' after top-level value"},
      {true, R"([{"Created":"2024-06-01"}])", R"(parsing time "2024-06-01": want 'T' after the date)"},
      {true, "[", "unexpected end of JSON input"},
      {false, "[]", "json: cannot decode array into ipn.LoginProfile"},
      {false, R"({"UserProfile":{"ID":"77"}})", "json: cannot decode string into tailcfg.UserID"},
      {false, R"({"NodeID":5})", "json: cannot decode number into string"},
      {false, R"({"Key":"a"}{})", "invalid character '{' after top-level value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(c.list ? ErrorText(DecodeLoginProfiles(c.body)) : ErrorText(DecodeLoginProfile(c.body)), c.want);
  }
}

}  // namespace
}  // namespace ipn
