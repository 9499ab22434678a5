#include "harness/result_matchers.h"
#include "netip/netip.h"

#include <gtest/gtest.h>

#include <vector>

namespace netip {
namespace {

Addr MustParseAddr(std::string_view text) {
  auto a = Addr::Parse(text);
  if (!a) ADD_FAILURE() << a.error().Message();
  return a.value_or(Addr());
}

TEST(AddrTest, CanonicalText) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"192.168.1.10", "192.168.1.10"},
      {"::", "::"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"1::", "1::"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8::0001", "2001:db8::1"},
      {"fd7a:115c:a1e0:ab12:4843:cd96:626b:430b", "fd7a:115c:a1e0:ab12:4843:cd96:626b:430b"},
      // The longest zero run is compressed; the first one when tied.
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"0:0:1:0:0:1:0:0", "::1:0:0:1:0:0"},
      {"1:0:0:2:3:4:0:0", "1::2:3:4:0:0"},
      // A single zero group stays.
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"0:1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"},
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      // IPv4-mapped addresses in mixed notation, however they were written.
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::FFFF:0102:0304", "::ffff:1.2.3.4"},
      {"0:0:0:0:0:ffff:0.0.0.0", "::ffff:0.0.0.0"},
      {"::ffff:1.2.3.4%eth0", "::ffff:1.2.3.4%eth0"},
      // Other embedded IPv4 forms are plain IPv6.
      {"::1.2.3.4", "::102:304"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"::fffe:1.2.3.4", "::fffe:102:304"},
      // Zones are kept verbatim.
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"FE80::1%Ethernet 2", "fe80::1%Ethernet 2"},
      {"::%1", "::%1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Addr a = MustParseAddr(c.in);
    EXPECT_EQ(a.String(), c.want);
    EXPECT_EQ(MustParseAddr(c.want), a);
  }
}

TEST(AddrTest, Properties) {
  struct Case {
    std::string_view in;
    bool is4, is6, is4in6, loopback;
    int bits;
    std::string_view zone;
  };
  const Case cases[] = {
      {"", false, false, false, false, 0, ""},
      {"1.2.3.4", true, false, false, false, 32, ""},
      {"127.0.0.1", true, false, false, true, 32, ""},
      {"127.255.3.4", true, false, false, true, 32, ""},
      {"128.0.0.1", true, false, false, false, 32, ""},
      {"::1", false, true, false, true, 128, ""},
      {"::2", false, true, false, false, 128, ""},
      {"1::1", false, true, false, false, 128, ""},
      {"::ffff:127.0.0.1", false, true, true, true, 128, ""},
      {"::ffff:1.2.3.4%eth0", false, true, true, false, 128, "eth0"},
      {"::1.2.3.4", false, true, false, false, 128, ""},
      {"fe80::1%eth0", false, true, false, false, 128, "eth0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Addr a;
    ASSERT_TRUE(a.UnmarshalText(c.in));
    EXPECT_EQ(a.IsValid(), !c.in.empty());
    EXPECT_EQ(a.Is4(), c.is4);
    EXPECT_EQ(a.Is6(), c.is6);
    EXPECT_EQ(a.Is4In6(), c.is4in6);
    EXPECT_EQ(a.IsLoopback(), c.loopback);
    EXPECT_EQ(a.BitLen(), c.bits);
    EXPECT_EQ(a.Zone(), c.zone);
  }
}

TEST(AddrTest, Rejects) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", R"(ParseAddr(""): unable to parse IP)"},
      {"localhost", R"(ParseAddr("localhost"): unable to parse IP)"},
      {"1.2.3", R"(ParseAddr("1.2.3"): IPv4 address too short)"},
      {"1.2.3.4.5", R"(ParseAddr("1.2.3.4.5"): IPv4 address too long)"},
      {"1.2.3.256", R"(ParseAddr("1.2.3.256"): IPv4 field has value >255)"},
      {"1.2.3.1000", R"(ParseAddr("1.2.3.1000"): IPv4 field has value >255)"},
      {"01.2.3.4", R"(ParseAddr("01.2.3.4"): IPv4 field has octet with leading zero)"},
      {"1.2.3.00", R"(ParseAddr("1.2.3.00"): IPv4 field has octet with leading zero)"},
      {"1..2.3", R"(ParseAddr("1..2.3"): IPv4 field must have at least one digit (at ".2.3"))"},
      {".1.2.3", R"(ParseAddr(".1.2.3"): IPv4 field must have at least one digit (at ".1.2.3"))"},
      {"1.2.3.", R"(ParseAddr("1.2.3."): IPv4 field must have at least one digit)"},
      {"1.2.3.4 ", R"(ParseAddr("1.2.3.4 "): unexpected character (at " "))"},
      {"1.2.3.-4", R"(ParseAddr("1.2.3.-4"): unexpected character (at "-4"))"},
      {"1.2.3.4:80", R"(ParseAddr("1.2.3.4:80"): unexpected character (at ":80"))"},
      {"1.2.3.4%eth0", R"(ParseAddr("1.2.3.4%eth0"): IPv4 addresses cannot have a zone)"},
      {"%eth0", R"(ParseAddr("%eth0"): missing IPv6 address)"},
      {"fe80::1%", R"(ParseAddr("fe80::1%"): zone must be a non-empty string)"},
      {"1:2:3:4:5:6:7", R"(ParseAddr("1:2:3:4:5:6:7"): address string too short)"},
      {"1:2:3:4:5:6:7:8:9", R"(ParseAddr("1:2:3:4:5:6:7:8:9"): trailing garbage after address (at "9"))"},
      {"1:2:3:4:5:6:7:8::", R"(ParseAddr("1:2:3:4:5:6:7:8::"): the :: must expand to at least one field of zeros)"},
      {"::1:2:3:4:5:6:7:8", R"(ParseAddr("::1:2:3:4:5:6:7:8"): the :: must expand to at least one field of zeros)"},
      {"1::2::3", R"(ParseAddr("1::2::3"): multiple :: in address (at ":3"))"},
      {"1:::2", R"(ParseAddr("1:::2"): each colon-separated field must have at least one digit (at ":2"))"},
      {":1:2::", R"(ParseAddr(":1:2::"): each colon-separated field must have at least one digit (at ":1:2::"))"},
      {"1:2:", R"(ParseAddr("1:2:"): colon must be followed by more characters (at ":"))"},
      {"12345::", R"(ParseAddr("12345::"): IPv6 field has value >=2^16 (at "12345::"))"},
      {"::g", R"(ParseAddr("::g"): each colon-separated field must have at least one digit (at "g"))"},
      {"::1g", R"(ParseAddr("::1g"): unexpected character, want colon (at "g"))"},
      {"[::1]", R"(ParseAddr("[::1]"): each colon-separated field must have at least one digit (at "[::1]"))"},
      {"::ffff:1.2.3", R"(ParseAddr("::ffff:1.2.3"): IPv4 address too short)"},
      {"::ffff:1.2.3.256", R"(ParseAddr("::ffff:1.2.3.256"): IPv4 field has value >255)"},
      {"::ffff:01.2.3.4", R"(ParseAddr("::ffff:01.2.3.4"): IPv4 field has octet with leading zero)"},
      {"::ffff:1.2.3.4:1", R"(ParseAddr("::ffff:1.2.3.4:1"): unexpected character (at ":1"))"},
      {"1:2:3:4:5:6:7:1.2.3.4",
       R"(ParseAddr("1:2:3:4:5:6:7:1.2.3.4"): embedded IPv4 address must replace the final 2 fields of the address (at "1.2.3.4"))"},
      {"1:2:3:4:5:6::7:1.2.3.4",
       R"(ParseAddr("1:2:3:4:5:6::7:1.2.3.4"): too many hex fields to fit an embedded IPv4 at the end of the address (at "1.2.3.4"))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto a = Addr::Parse(c.in);
    EXPECT_THAT(a, harness::FailedWithMessage(c.want));
  }
}

TEST(AddrTest, UnmarshalTextEmptyIsZeroAndErrorKeepsValue) {
  Addr a = MustParseAddr("fe80::1%eth0");
  auto bad = a.UnmarshalText("1.2.3.256");
  EXPECT_THAT(bad, harness::FailedWithMessage(R"(ParseAddr("1.2.3.256"): IPv4 field has value >255)"));
  EXPECT_EQ(a.String(), "fe80::1%eth0");

  ASSERT_TRUE(a.UnmarshalText(""));
  EXPECT_EQ(a, Addr());
  EXPECT_EQ(a.String(), "");
}

TEST(AddrTest, AppendTextAppends) {
  std::string out = "x=";
  MustParseAddr("2001:db8::1%eth0").AppendText(out);
  out += ' ';
  Addr().AppendText(out);
  MustParseAddr("10.0.0.1").AppendText(out);
  EXPECT_EQ(out, "x=2001:db8::1%eth0 10.0.0.1");
}

TEST(AddrTest, Bytes) {
  Addr v4 = Addr::From4({10, 1, 2, 3});
  EXPECT_EQ(v4, MustParseAddr("10.1.2.3"));
  EXPECT_EQ(v4.As4(), (std::array<uint8_t, 4>{10, 1, 2, 3}));
  EXPECT_EQ(v4.As16(), (std::array<uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3}));

  Addr mapped = Addr::From16(v4.As16());
  EXPECT_TRUE(mapped.Is6());
  EXPECT_TRUE(mapped.Is4In6());
  EXPECT_NE(mapped, v4);
  EXPECT_EQ(mapped.String(), "::ffff:10.1.2.3");
  EXPECT_EQ(mapped.As4(), v4.As4());

  Addr v6 = MustParseAddr("2001:db8::a:b");
  EXPECT_EQ(v6.As16(), (std::array<uint8_t, 16>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0x0b}));
  EXPECT_EQ(Addr::From16(v6.As16()), v6);
  EXPECT_EQ(Addr().As16(), (std::array<uint8_t, 16>{}));
}

TEST(AddrDeathTest, As4OfPlainIPv6StopsTheProcess) {
  EXPECT_EXIT(MustParseAddr("2001:db8::1").As4(), testing::ExitedWithCode(1), "As4 called on IP address");
}

TEST(AddrTest, UnmapAndZones) {
  EXPECT_EQ(MustParseAddr("::ffff:1.2.3.4%eth0").Unmap(), MustParseAddr("1.2.3.4"));
  EXPECT_EQ(MustParseAddr("::1.2.3.4").Unmap(), MustParseAddr("::1.2.3.4"));
  EXPECT_EQ(MustParseAddr("1.2.3.4").Unmap(), MustParseAddr("1.2.3.4"));
  EXPECT_EQ(Addr().Unmap(), Addr());

  EXPECT_EQ(MustParseAddr("fe80::1").WithZone("eth1").String(), "fe80::1%eth1");
  EXPECT_EQ(MustParseAddr("fe80::1%eth0").WithZone(""), MustParseAddr("fe80::1"));
  EXPECT_EQ(MustParseAddr("1.2.3.4").WithZone("eth0").String(), "1.2.3.4");
  EXPECT_EQ(Addr().WithZone("eth0"), Addr());
}

TEST(AddrTest, Ordering) {
  // Strictly increasing.
  const std::vector<Addr> sorted = {
      Addr(),
      MustParseAddr("0.0.0.0"),
      MustParseAddr("1.2.3.4"),
      MustParseAddr("1.2.3.5"),
      MustParseAddr("255.255.255.255"),
      MustParseAddr("::"),
      MustParseAddr("::1"),
      MustParseAddr("::ffff:0.0.0.0"),
      MustParseAddr("fe80::1"),
      MustParseAddr("fe80::1%a"),
      MustParseAddr("fe80::1%b"),
      MustParseAddr("fe80::2"),
  };
  for (size_t i = 0; i < sorted.size(); ++i) {
    for (size_t j = 0; j < sorted.size(); ++j) {
      SCOPED_TRACE(sorted[i].String() + " vs " + sorted[j].String());
      EXPECT_EQ(sorted[i] <=> sorted[j], i <=> j);
      EXPECT_EQ(sorted[i] == sorted[j], i == j);
    }
  }
}

TEST(PrefixTest, RoundTrip) {
  struct Case {
    std::string_view in, want;
    int bits;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.0.0.0/8", 8},
      {"10.1.2.3/8", "10.1.2.3/8", 8},  // kept as written
      {"0.0.0.0/0", "0.0.0.0/0", 0},
      {"1.2.3.4/32", "1.2.3.4/32", 32},
      {"::/0", "::/0", 0},
      {"fd7a:115c:a1e0::/48", "fd7a:115c:a1e0::/48", 48},
      {"FD7A:115C:A1E0:0:0:0:0:0/48", "fd7a:115c:a1e0::/48", 48},
      {"2001:db8::1/128", "2001:db8::1/128", 128},
      {"::ffff:1.2.3.0/120", "::ffff:1.2.3.0/120", 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Prefix p;
    ASSERT_TRUE(p.UnmarshalText(c.in));
    EXPECT_TRUE(p.IsValid());
    EXPECT_EQ(p.Bits(), c.bits);
    EXPECT_EQ(p.String(), c.want);
    EXPECT_EQ(p.Addr().String(), c.want.substr(0, c.want.find('/')));
  }
}

TEST(PrefixTest, Rejects) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"10.0.0.0", R"(ParsePrefix("10.0.0.0"): no '/')"},
      {"10.0.0.0/33", R"(ParsePrefix("10.0.0.0/33"): prefix length out of range)"},
      {"::/129", R"(ParsePrefix("::/129"): prefix length out of range)"},
      {"::/99999999999999999999", R"(ParsePrefix("::/99999999999999999999"): prefix length out of range)"},
      {"10.0.0.0/08", R"(ParsePrefix("10.0.0.0/08"): bad bits after slash: "08")"},
      {"10.0.0.0/00", R"(ParsePrefix("10.0.0.0/00"): bad bits after slash: "00")"},
      {"10.0.0.0/-1", R"(ParsePrefix("10.0.0.0/-1"): bad bits after slash: "-1")"},
      {"10.0.0.0/+8", R"(ParsePrefix("10.0.0.0/+8"): bad bits after slash: "+8")"},
      {"10.0.0.0/", R"(ParsePrefix("10.0.0.0/"): bad bits after slash: "")"},
      {"10.0.0.0/8a", R"(ParsePrefix("10.0.0.0/8a"): bad bits after slash: "8a")"},
      {"10.0.0.0/ 8", R"(ParsePrefix("10.0.0.0/ 8"): bad bits after slash: " 8")"},
      {"fe80::1%eth0/64", R"(ParsePrefix("fe80::1%eth0/64"): IPv6 zones cannot be present in a prefix)"},
      {"10.0.0.0%eth0/8",
       R"(ParsePrefix("10.0.0.0%eth0/8"): ParseAddr("10.0.0.0%eth0"): IPv4 addresses cannot have a zone)"},
      {"/8", R"(ParsePrefix("/8"): ParseAddr(""): unable to parse IP)"},
      {"10.0.0/8", R"(ParsePrefix("10.0.0/8"): ParseAddr("10.0.0"): IPv4 address too short)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto p = Prefix::Parse(c.in);
    EXPECT_THAT(p, harness::FailedWithMessage(c.want));
  }
}

TEST(PrefixTest, ZeroAndConstruction) {
  Prefix p;
  EXPECT_FALSE(p.IsValid());
  EXPECT_EQ(p.Bits(), -1);
  EXPECT_EQ(p.String(), "");
  EXPECT_EQ(p.Masked(), Prefix());

  ASSERT_TRUE(p.UnmarshalText("10.0.0.0/8"));
  ASSERT_FALSE(p.UnmarshalText("10.0.0.0/33"));
  EXPECT_EQ(p.String(), "10.0.0.0/8");
  ASSERT_TRUE(p.UnmarshalText(""));
  EXPECT_EQ(p, Prefix());

  Addr zoned = *Addr::Parse("fe80::1%eth0");
  EXPECT_EQ(Prefix(zoned, 64).String(), "fe80::1/64");
  EXPECT_EQ(Prefix(*Addr::Parse("1.2.3.4"), 33), Prefix());
  EXPECT_EQ(Prefix(*Addr::Parse("1.2.3.4"), -1), Prefix());
  EXPECT_EQ(Prefix(Addr(), 0), Prefix());
}

TEST(PrefixTest, Masked) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"10.1.2.3/8", "10.0.0.0/8"},
      {"1.2.3.255/31", "1.2.3.254/31"},
      {"1.2.3.4/0", "0.0.0.0/0"},
      {"1.2.3.4/32", "1.2.3.4/32"},
      {"2001:db8:1:2:3:4:5678:9abc/100", "2001:db8:1:2:3:4:5000:0/100"},
      {"fd7a:115c:a1e0:ab12::1/48", "fd7a:115c:a1e0::/48"},
      {"::ffff:1.2.3.4/120", "::ffff:1.2.3.0/120"},
      {"ffff::1/0", "::/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Prefix::Parse(c.in)->Masked().String(), c.want);
  }
}

TEST(PrefixTest, Contains) {
  struct Case {
    std::string_view prefix, addr;
    bool want;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.0.1", true},
      {"10.9.9.9/8", "10.0.0.0", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.0.0.0/8", "::ffff:10.0.0.1", false},
      {"10.0.0.0/8", "", false},
      {"1.2.3.254/31", "1.2.3.255", true},
      {"1.2.3.254/31", "1.2.3.253", false},
      {"1.2.3.4/32", "1.2.3.4", true},
      {"1.2.3.4/32", "1.2.3.5", false},
      {"0.0.0.0/0", "255.1.2.3", true},
      {"0.0.0.0/0", "::1", false},
      {"::/0", "1.2.3.4", false},
      {"::/0", "2001:db8::1", true},
      {"fe80::/10", "fe80::1", true},
      {"fe80::/10", "febf::1", true},
      {"fe80::/10", "fec0::1", false},
      {"fe80::/10", "fe80::1%eth0", false},
      {"::ffff:0.0.0.0/96", "::ffff:1.2.3.4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " " + std::string(c.addr));
    Addr a;
    ASSERT_TRUE(a.UnmarshalText(c.addr));
    EXPECT_EQ(Prefix::Parse(c.prefix)->Contains(a), c.want);
  }
  EXPECT_FALSE(Prefix().Contains(Addr()));
  EXPECT_FALSE(Prefix().Contains(*Addr::Parse("1.2.3.4")));
}

TEST(AddrPortTest, RoundTrip) {
  struct Case {
    std::string_view in, want, addr;
    uint16_t port;
  };
  const Case cases[] = {
      {"1.2.3.4:80", "1.2.3.4:80", "1.2.3.4", 80},
      {"0.0.0.0:65535", "0.0.0.0:65535", "0.0.0.0", 65535},
      {"127.0.0.1:0", "127.0.0.1:0", "127.0.0.1", 0},
      {"1.2.3.4:080", "1.2.3.4:80", "1.2.3.4", 80},
      {"[::1]:80", "[::1]:80", "::1", 80},
      {"[2001:DB8:0:0:0:0:0:1]:443", "[2001:db8::1]:443", "2001:db8::1", 443},
      {"[fe80::1%eth0]:443", "[fe80::1%eth0]:443", "fe80::1%eth0", 443},
      {"[::ffff:1.2.3.4]:41641", "[::ffff:1.2.3.4]:41641", "::ffff:1.2.3.4", 41641},
      {"[::ffff:1.2.3.4%eth0]:1", "[::ffff:1.2.3.4%eth0]:1", "::ffff:1.2.3.4%eth0", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    AddrPort ap;
    ASSERT_TRUE(ap.UnmarshalText(c.in));
    EXPECT_TRUE(ap.IsValid());
    EXPECT_EQ(ap.String(), c.want);
    EXPECT_EQ(ap.Addr().String(), c.addr);
    EXPECT_EQ(ap.Port(), c.port);
    EXPECT_EQ(ap, AddrPort(*Addr::Parse(c.addr), c.port));
  }
}

TEST(AddrPortTest, Rejects) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"1.2.3.4", R"(ParseAddrPort("1.2.3.4"): not an ip:port)"},
      {"1.2.3.4:", R"(ParseAddrPort("1.2.3.4:"): no port)"},
      {":80", R"(ParseAddrPort(":80"): no IP)"},
      {"1.2.3.4:65536", R"(ParseAddrPort("1.2.3.4:65536"): port "65536" out of range)"},
      {"1.2.3.4:99999999999999999999",
       R"(ParseAddrPort("1.2.3.4:99999999999999999999"): port "99999999999999999999" out of range)"},
      {"1.2.3.4:-1", R"(ParseAddrPort("1.2.3.4:-1"): bad port "-1")"},
      {"1.2.3.4:+1", R"(ParseAddrPort("1.2.3.4:+1"): bad port "+1")"},
      {"1.2.3.4:8x", R"(ParseAddrPort("1.2.3.4:8x"): bad port "8x")"},
      {"::1:80", R"(ParseAddrPort("::1:80"): IPv6 addresses must be surrounded by square brackets)"},
      {"[1.2.3.4]:80", R"(ParseAddrPort("[1.2.3.4]:80"): square brackets can only be used with IPv6 addresses)"},
      {"[::1:80", R"(ParseAddrPort("[::1:80"): missing ])"},
      {"[:80", R"(ParseAddrPort("[:80"): missing ])"},
      {"[]:80", R"(ParseAddrPort("[]:80"): ParseAddr(""): unable to parse IP)"},
      {"[::1]80", R"(ParseAddrPort("[::1]80"): missing ])"},
      {"[::1%]:80", R"(ParseAddrPort("[::1%]:80"): ParseAddr("::1%"): zone must be a non-empty string)"},
      {"1.2.3:80", R"(ParseAddrPort("1.2.3:80"): ParseAddr("1.2.3"): IPv4 address too short)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto ap = AddrPort::Parse(c.in);
    EXPECT_THAT(ap, harness::FailedWithMessage(c.want));
  }
}

TEST(AddrPortTest, ZeroValue) {
  AddrPort ap;
  EXPECT_FALSE(ap.IsValid());
  EXPECT_EQ(ap.String(), "");
  EXPECT_EQ(AddrPort(Addr(), 80).String(), "");

  ASSERT_TRUE(ap.UnmarshalText("[::1]:53"));
  ASSERT_FALSE(ap.UnmarshalText("[::1]:"));
  EXPECT_EQ(ap.String(), "[::1]:53");
  ASSERT_TRUE(ap.UnmarshalText(""));
  EXPECT_EQ(ap, AddrPort());

  std::string out = "at ";
  AddrPort(*Addr::Parse("10.0.0.1"), 8080).AppendText(out);
  EXPECT_EQ(out, "at 10.0.0.1:8080");
}

}  // namespace
}  // namespace netip
