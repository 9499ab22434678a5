#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <memory>
#include <regex>

#include "base/utf16.h"
#include "util/winutil/usersids.h"

namespace winutil {
namespace {

// The SID of the account running this process, found by name rather than
// through the process token.
std::string accountSIDByName() {
  wchar_t name[256];
  DWORD nameLen = 256;
  if (!GetUserNameW(name, &nameLen)) return "GetUserNameW failed";
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidLen = sizeof sid;
  wchar_t domain[256];
  DWORD domainLen = 256;
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, name, sid, &sidLen, domain, &domainLen, &use)) {
    return "LookupAccountNameW failed";
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "ConvertSidToStringSidW failed";
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(text, &LocalFree);
  return base::FromUTF16(text);
}

TEST(UserSIDsTest, TokenUserAndPrimaryGroup) {
  base::Result<UserSIDs> sids = GetCurrentUserSIDs();
  ASSERT_TRUE(sids.has_value()) << sids.error().Message();
  const std::regex sidForm(R"(S-1-\d+(-\d+)+)");
  EXPECT_TRUE(std::regex_match(sids->User, sidForm)) << sids->User;
  EXPECT_TRUE(std::regex_match(sids->PrimaryGroup, sidForm)) << sids->PrimaryGroup;
  EXPECT_EQ(sids->User, accountSIDByName());
}

TEST(UserSIDsTest, StableAcrossCalls) {
  base::Result<UserSIDs> first = GetCurrentUserSIDs();
  base::Result<UserSIDs> second = GetCurrentUserSIDs();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(*first, *second);
}

}  // namespace
}  // namespace winutil
