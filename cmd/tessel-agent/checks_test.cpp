#include "cmd/tessel-agent/checks.h"

#include <gtest/gtest.h>

#include <string>

namespace agent {
namespace {

struct TextCase {
  std::string text;
  bool want;
};

TEST(ChecksTest, DeviceNames) {
  const TextCase cases[] = {
      {"a", true},
      {std::string(63, 'a'), true},
      {"A" + std::string(61, '7') + "z", true},
      {"pc-1-", true},
      {"Z-", true},
      {std::string(64, 'a'), false},
      {"-pc", false},
      {"pc_1", false},
      {"pc.lan", false},
      {"", false},
      {"pc 1", false},
      {"pc\n", false},
      {"p\xC3\xA9", false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validDeviceName(c.text), c.want);
  }
}

TEST(ChecksTest, RegistrationTokens) {
  const TextCase cases[] = {
      {"abcdefghijklmnopqrstuvwx", true},    {"ABC_def-0123456789_-_-_-", true},
      {std::string(23, 'a'), false},         {std::string(25, 'a'), false},
      {"abcdefghijklmnopqrstuvw.", false},   {"abcdefghijklmnopqrstuvw\n", false},
      {"abcdefghijklmnopqrstuvwx\n", false}, {"", false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validRegistrationToken(c.text), c.want);
  }
}

TEST(ChecksTest, MachineKeys) {
  const std::string hex(64, 'a');
  const TextCase cases[] = {
      {"mkey:" + hex, true},
      {"mkey:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {"mkey:" + std::string(64, 'A'), false},
      {"mkey:" + std::string(63, 'a'), false},
      {"mkey:" + std::string(65, 'a'), false},
      {"mkey:" + std::string(63, 'a') + "g", false},
      {"MKEY:" + hex, false},
      {"nodekey:" + hex, false},
      {"mkey:" + hex + "\n", false},
      {"mkey:", false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validMachineKey(c.text), c.want);
  }
}

TEST(ChecksTest, ControlURLs) {
  const TextCase cases[] = {
      {std::string(kDefaultControlURL), true},
      {std::string(kDefaultControlURL) + "/", false},
      {"HTTPS://control.lumenfield.net", false},
      {"https://Control.lumenfield.net", false},
      {"https://control.lumenfield.net:443", false},
      {"http://127.0.0.1:8080", true},
      {"HTTP://127.0.0.1:8080", true},
      {"http://127.9.8.7:1", true},
      {"http://[::1]:8080", true},
      {"http://[::1]:1", true},
      {"http://[::ffff:127.0.0.1]:80", true},
      {"http://127.0.0.1:8080?", true},
      {"http://127.0.0.1:8080#", true},
      {"http://localhost:8080", false},
      {"http://127.0.0.1", false},
      {"http://127.0.0.1:", false},
      {"http://[::1]", false},
      {"http://127.0.0.1:8080/", false},
      {"http://127.0.0.1:8080/x", false},
      {"https://127.0.0.1:8080", false},
      {"http://10.0.0.1:8080", false},
      {"http://[::2]:8080", false},
      {"http://[fe80::1%25en0]:8080", false},
      {"http://[::1%25lo]:8080", false},
      {"http://127.0.0.01:8080", false},
      {"http://@127.0.0.1:8080", false},
      {"http://u:p@127.0.0.1:8080", false},
      {"http://127.0.0.1:8080?a=1", false},
      {"http://127.0.0.1:8080#top", false},
      {"http:127.0.0.1:8080", false},
      {"//127.0.0.1:8080", false},
      {"http://127.0.0.1:80x", false},
      {"http://127.0.0.1:8080\n", false},
      {"", false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(allowedControlURL(c.text), c.want);
  }
}

constexpr std::string_view kToken = "abcdefghijklmnopqrstuvwx";

TEST(RegistrationChallengeTest, GivesTheToken) {
  struct Case {
    std::string registration;
    std::string control;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/register/" + std::string(kToken), "http://127.0.0.1:8080"},
      {"HTTP://127.0.0.1:8080/register/" + std::string(kToken), "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/register/" + std::string(kToken) + "?", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/register/" + std::string(kToken) + "#", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/register/%61bcdefghijklmnopqrstuvwx", "http://127.0.0.1:8080"},
      {"https://control.lumenfield.net/register/" + std::string(kToken), std::string(kDefaultControlURL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registration);
    auto token = registrationChallenge(c.registration, c.control);
    ASSERT_TRUE(token.has_value()) << token.error().Message();
    EXPECT_EQ(*token, kToken);
  }
}

struct RefusalCase {
  std::string registration;
  std::string control;
  const base::ErrorIdentity* identity;  // null for a parse error
  std::string message;
};

TEST(RegistrationChallengeTest, Refusals) {
  const std::string control = "http://127.0.0.1:8080";
  const std::string path = "/register/" + std::string(kToken);
  const RefusalCase cases[] = {
      {"https://127.0.0.1:8080" + path, control, &kRegistrationOriginMismatch, "registration origin mismatch"},
      {"http://127.0.0.1:8081" + path, control, &kRegistrationOriginMismatch, "registration origin mismatch"},
      {"http://127.0.0.1" + path, control, &kRegistrationOriginMismatch, "registration origin mismatch"},
      {"http://localhost:8080" + path, "http://LOCALHOST:8080", &kRegistrationOriginMismatch,
       "registration origin mismatch"},
      {"http://[::1]:8080" + path, control, &kRegistrationOriginMismatch, "registration origin mismatch"},
      {"http://u@127.0.0.1:8080" + path, control, &kRegistrationOriginMismatch, "registration origin mismatch"},
      {"http://@127.0.0.1:8080" + path, control, &kRegistrationOriginMismatch, "registration origin mismatch"},
      {"http://127.0.0.1:8080" + path + "?next=1", control, &kRegistrationOriginMismatch,
       "registration origin mismatch"},
      {"http://127.0.0.1:8080" + path + "#f", control, &kRegistrationOriginMismatch, "registration origin mismatch"},
      {"http://127.0.0.1:8080/register/" + std::string(23, 'a'), control, &kInvalidRegistrationChallenge,
       "invalid registration challenge"},
      {"http://127.0.0.1:8080/register/" + std::string(25, 'a'), control, &kInvalidRegistrationChallenge,
       "invalid registration challenge"},
      {"http://127.0.0.1:8080/register/" + std::string(kToken) + "/", control, &kInvalidRegistrationChallenge,
       "invalid registration challenge"},
      {"http://127.0.0.1:8080/Register/" + std::string(kToken), control, &kInvalidRegistrationChallenge,
       "invalid registration challenge"},
      {"http://127.0.0.1:8080/x/register/" + std::string(kToken), control, &kInvalidRegistrationChallenge,
       "invalid registration challenge"},
      {"http://127.0.0.1:8080/register/abcdefghijklmnopqrstuvw%2E", control, &kInvalidRegistrationChallenge,
       "invalid registration challenge"},
      {"http://127.0.0.1:8080", control, &kInvalidRegistrationChallenge, "invalid registration challenge"},
      {"http://127.0.0.1:8080 /x", control, nullptr,
       R"(parse "http://127.0.0.1:8080 /x": invalid port ":8080 " after host)"},
      {"http://127.0.0.1:8080" + path, "http://a b", nullptr,
       R"(parse "http://a b": invalid character " " in host name)"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.registration + " for " + c.control);
    auto token = registrationChallenge(c.registration, c.control);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().Message(), c.message);
    if (c.identity != nullptr) {
      EXPECT_EQ(token.error().Identity(), c.identity);
    } else {
      EXPECT_EQ(token.error().Identity(), nullptr);
    }
  }
}

}  // namespace
}  // namespace agent
