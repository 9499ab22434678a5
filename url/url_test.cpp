#include "url/url.h"

#include <gtest/gtest.h>

namespace url {
namespace {

struct ParseCase {
  std::string_view text;
  URL want;
};

TEST(URLParseTest, Parts) {
  const ParseCase cases[] = {
      {"http://127.0.0.1:8080", {.Scheme = "http", .Host = "127.0.0.1:8080"}},
      {"HTTP://Example.COM", {.Scheme = "http", .Host = "Example.COM"}},
      {"https://control.example.net/", {.Scheme = "https", .Host = "control.example.net", .Path = "/"}},
      {"http://[::1]:8080/register/abc", {.Scheme = "http", .Host = "[::1]:8080", .Path = "/register/abc"}},
      {"http://h/a%20b", {.Scheme = "http", .Host = "h", .Path = "/a b"}},
      {"http://h/a+b", {.Scheme = "http", .Host = "h", .Path = "/a+b"}},
      {"http://h?", {.Scheme = "http", .Host = "h", .ForceQuery = true}},
      {"http://h??", {.Scheme = "http", .Host = "h", .RawQuery = "?"}},
      {"http://h?a=1&b", {.Scheme = "http", .Host = "h", .RawQuery = "a=1&b"}},
      {"http://h/p?q#f%41", {.Scheme = "http", .Host = "h", .Path = "/p", .RawQuery = "q", .Fragment = "fA"}},
      {"http://h#", {.Scheme = "http", .Host = "h"}},
      {"http://h#a#b", {.Scheme = "http", .Host = "h", .Fragment = "a#b"}},
      {"http://a/b@h", {.Scheme = "http", .Host = "a", .Path = "/b@h"}},
      {"http://@h", {.Scheme = "http", .User = Userinfo{}, .Host = "h"}},
      {"http://u:p%40w@h", {.Scheme = "http", .User = Userinfo{"u", "p@w"}, .Host = "h"}},
      {"http://a@b@h", {.Scheme = "http", .User = Userinfo{"a@b"}, .Host = "h"}},
      {"http://u:@h", {.Scheme = "http", .User = Userinfo{"u", ""}, .Host = "h"}},
      {"http://127.0.0.1:", {.Scheme = "http", .Host = "127.0.0.1:"}},
      {"http://[fe80::1%25en0]:80", {.Scheme = "http", .Host = "[fe80::1%en0]:80"}},
      {"http://h%C3%A9", {.Scheme = "http", .Host = "h\xC3\xA9"}},
      {"http://", {.Scheme = "http"}},
      {"http:///p", {.Scheme = "http", .Path = "/p"}},
      {"http:127.0.0.1:8080", {.Scheme = "http", .Opaque = "127.0.0.1:8080"}},
      {"mailto:a@b?x", {.Scheme = "mailto", .Opaque = "a@b", .RawQuery = "x"}},
      {"a+b.c-d:x", {.Scheme = "a+b.c-d", .Opaque = "x"}},
      {"1a/b:c", {.Path = "1a/b:c"}},
      {"/register/x", {.Path = "/register/x"}},
      {"//h/p", {.Host = "h", .Path = "/p"}},
      {"///h/p", {.Path = "///h/p"}},
      {"*", {.Path = "*"}},
      {"", {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = Parse(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Scheme, c.want.Scheme);
    EXPECT_EQ(got->Opaque, c.want.Opaque);
    EXPECT_EQ(got->User, c.want.User);
    EXPECT_EQ(got->Host, c.want.Host);
    EXPECT_EQ(got->Path, c.want.Path);
    EXPECT_EQ(got->ForceQuery, c.want.ForceQuery);
    EXPECT_EQ(got->RawQuery, c.want.RawQuery);
    EXPECT_EQ(got->Fragment, c.want.Fragment);
  }
}

struct ErrorCase {
  std::string_view text;
  std::string_view message;
};

TEST(URLParseTest, Refusals) {
  const ErrorCase cases[] = {
      {"http://h\x01", R"(parse "http://h\x01": net/url: invalid control character in URL)"},
      {"http://h/\x7f", R"(parse "http://h/\x7f": net/url: invalid control character in URL)"},
      {"http://h#\n", R"(parse "http://h#\n": net/url: invalid control character in URL)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"1http://h", R"(parse "1http://h": first path segment in URL cannot contain colon)"},
      {"1a:b/c", R"(parse "1a:b/c": first path segment in URL cannot contain colon)"},
      {"http://a b", R"(parse "http://a b": invalid character " " in host name)"},
      {"http://h{x}", R"(parse "http://h{x}": invalid character "{" in host name)"},
      {"http://h:80x", R"(parse "http://h:80x": invalid port ":80x" after host)"},
      {"http://h: 80", R"(parse "http://h: 80": invalid port ": 80" after host)"},
      {"http://[::1]x", R"(parse "http://[::1]x": invalid port "x" after host)"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://h%41", R"(parse "http://h%41": invalid URL escape "%41")"},
      {"http://h%", R"(parse "http://h%": invalid URL escape "%")"},
      {"http://[fe80::1%25%0A]:80", R"(parse "http://[fe80::1%25%0A]:80": invalid URL escape "%0A")"},
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/%4", R"(parse "http://h/%4": invalid URL escape "%4")"},
      {"http://h\\", R"(parse "http://h\\": invalid character "\\" in host name)"},
      {"http://u s@h", R"(parse "http://u s@h": net/url: invalid userinfo)"},
      {"http://%zz@h", R"(parse "http://%zz@h": invalid URL escape "%zz")"},
      {"http://h#%g1", R"(parse "http://h#%g1": invalid URL escape "%g1")"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = Parse(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

TEST(URLParseTest, FragmentErrorNamesWholeTextOtherErrorsTheTextBeforeIt) {
  auto host = Parse("http://a b#frag");
  ASSERT_FALSE(host.has_value());
  EXPECT_EQ(host.error().Message(), R"(parse "http://a b": invalid character " " in host name)");
  ASSERT_NE(host.error().Cause(), nullptr);
  EXPECT_EQ(host.error().Cause()->Message(), R"(invalid character " " in host name)");
}

struct SplitCase {
  std::string_view host;
  std::string_view hostname;
  std::string_view port;
};

TEST(URLTest, HostnameAndPort) {
  const SplitCase cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", "8080"},
      {"127.0.0.1:", "127.0.0.1", ""},
      {"127.0.0.1", "127.0.0.1", ""},
      {"[::1]:1", "::1", "1"},
      {"[::1]", "::1", ""},
      {"[::1]:", "::1", ""},
      {"::1:8080", "::1", "8080"},
      {"[fe80::1%en0]:80", "fe80::1%en0", "80"},
      {"localhost:80", "localhost", "80"},
      {"", "", ""},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.host);
    URL u{.Host = std::string(c.host)};
    EXPECT_EQ(u.Hostname(), c.hostname);
    EXPECT_EQ(u.Port(), c.port);
  }
}

}  // namespace
}  // namespace url
