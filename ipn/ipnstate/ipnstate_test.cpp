#include "harness/result_matchers.h"
#include "ipn/ipnstate/ipnstate.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace ipnstate {
namespace {

netip::Addr IP(std::string_view text) { return *netip::Addr::Parse(text); }
netip::Prefix Pfx(std::string_view text) { return *netip::Prefix::Parse(text); }
base::Time At(std::string_view rfc3339) { return *base::Time::ParseRFC3339(rfc3339); }

key::NodePublic KeyFilledWith(uint8_t first) {
  std::array<uint8_t, 32> raw{};
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(first + i);
  return key::NodePublic::FromRaw(raw);
}

PeerStatus FullPeer() {
  PeerStatus p;
  p.ID = tailcfg::StableNodeID("nSelf1CNTRL");
  p.NodeID = tailcfg::NodeID(12345);
  p.PublicKey = KeyFilledWith(1);
  p.HostName = "host<1>";
  p.DNSName = "host1.tail.example.";
  p.OS = "windows";
  p.UserID = tailcfg::UserID(9);
  p.AltSharerUserID = tailcfg::UserID(-10);
  p.TailscaleIPs = {IP("100.64.0.1"), IP("fd7a:115c:a1e0::1")};
  p.AllowedIPs = views::Slice<netip::Prefix>({Pfx("100.64.0.1/32"), Pfx("fd7a:115c:a1e0::1/128")});
  p.Tags = views::Slice<std::string>({"tag:a"});
  p.PrimaryRoutes = views::Slice<netip::Prefix>({Pfx("10.0.0.0/8")});
  p.Addrs = {"192.168.1.2:41641"};
  p.CurAddr = "192.168.1.2:41641";
  p.Relay = "tor";
  p.PeerRelay = "10.1.1.1:7777";
  p.RxBytes = 9007199254740993;  // not representable as a double
  p.TxBytes = -1;
  p.Created = At("2024-02-29T23:59:59.123456789+05:30");
  p.LastWrite = At("2024-03-01T00:00:00.500Z");
  p.LastSeen = At("2023-12-31T23:00:00-01:00");
  p.LastHandshake = base::Time();
  p.Online = true;
  p.ExitNode = true;
  p.ExitNodeOption = true;
  p.Active = true;
  p.PeerAPIURL = {"http://100.64.0.1:1234"};
  p.TaildropTarget = 3;
  p.NoFileSharingReason = "none";
  p.Capabilities = {"cap:files"};
  p.CapMap = tailcfg::NodeCapMap{{"cap:b", std::vector{tailcfg::RawMessage(R"({"x": 1})")}}, {"cap:a", std::nullopt}};
  p.SSH_HostKeys = {"ssh-ed25519 AAAA"};
  p.ShareeNode = true;
  p.InNetworkMap = true;
  p.InMagicSock = true;
  p.InEngine = true;
  p.Expired = true;
  p.KeyExpiry = At("2025-01-01T00:00:00Z");
  p.Location = tailcfg::Location{"Canada", "CA", "Toronto", "TOR", 43.5, -79.25, 7};
  return p;
}

constexpr std::string_view kKey01 = "nodekey:0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
constexpr std::string_view kKeyA0 = "nodekey:a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
constexpr std::string_view kKeyB0 = "nodekey:b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf";
constexpr std::string_view kZeroKey = "nodekey:0000000000000000000000000000000000000000000000000000000000000000";

std::string FullPeerJSON() {
  return std::string(R"({"ID":"nSelf1CNTRL","NodeID":12345,"PublicKey":")") + std::string(kKey01) +
         R"(","HostName":"host\u003c1\u003e","DNSName":"host1.tail.example.","OS":"windows","UserID":9,)"
         R"("AltSharerUserID":-10,"TailscaleIPs":["100.64.0.1","fd7a:115c:a1e0::1"],)"
         R"("AllowedIPs":["100.64.0.1/32","fd7a:115c:a1e0::1/128"],"Tags":["tag:a"],"PrimaryRoutes":["10.0.0.0/8"],)"
         R"("Addrs":["192.168.1.2:41641"],"CurAddr":"192.168.1.2:41641","Relay":"tor","PeerRelay":"10.1.1.1:7777",)"
         R"("RxBytes":9007199254740993,"TxBytes":-1,"Created":"2024-02-29T23:59:59.123456789+05:30",)"
         R"("LastWrite":"2024-03-01T00:00:00.5Z","LastSeen":"2023-12-31T23:00:00-01:00",)"
         R"("LastHandshake":"0001-01-01T00:00:00Z","Online":true,"ExitNode":true,"ExitNodeOption":true,"Active":true,)"
         R"("PeerAPIURL":["http://100.64.0.1:1234"],"TaildropTarget":3,"NoFileSharingReason":"none",)"
         R"("Capabilities":["cap:files"],"CapMap":{"cap:a":null,"cap:b":[{"x": 1}]},"sshHostKeys":["ssh-ed25519 AAAA"],)"
         R"("ShareeNode":true,"InNetworkMap":true,"InMagicSock":true,"InEngine":true,"Expired":true,)"
         R"("KeyExpiry":"2025-01-01T00:00:00Z","Location":{"Country":"Canada","CountryCode":"CA","City":"Toronto",)"
         R"("CityCode":"TOR","Latitude":43.5,"Longitude":-79.25,"Priority":7}})";
}

Status FullStatus() {
  Status s;
  s.Version = "1.2.3-t";
  s.TUN = true;
  s.BackendState = "Running";
  s.HaveNodeKey = true;
  s.AuthURL = "https://login.example/a?b=1&c=2";
  s.TailscaleIPs = {IP("100.64.0.1"), IP("fd7a:115c:a1e0::1")};
  s.Self = FullPeer();
  s.ExitNodeStatus = ExitNodeStatus{tailcfg::StableNodeID("nExit"), true, std::vector{Pfx("100.64.0.9/32")}};
  s.Health = {"warning one"};
  s.MagicDNSSuffix = "tail.example";
  s.CurrentTailnet = TailnetStatus{"example.com", "tail.example", true};
  s.CertDomains = {"host1.tail.example"};
  s.ExtraRecords = {tailcfg::DNSRecord{"x.tail.example.", "", "100.64.0.5"}};
  PeerStatus peer;
  peer.PublicKey = KeyFilledWith(0xa0);
  peer.HostName = "peer";
  s.Peer.emplace();
  (*s.Peer)[KeyFilledWith(0xb0)] = std::nullopt;
  (*s.Peer)[KeyFilledWith(0xa0)] = peer;
  s.User.emplace();
  (*s.User)[tailcfg::UserID(9)] = tailcfg::UserProfile{tailcfg::UserID(9), "nine@example", "Nine", "", std::nullopt};
  (*s.User)[tailcfg::UserID(10)] =
      tailcfg::UserProfile{tailcfg::UserID(10), "ten@example", "Ten", "https://pic", std::vector<std::string>{"g"}};
  s.ClientVersion = tailcfg::ClientVersion{.RunningLatest = true};
  return s;
}

// What a PeerStatus with only its public key and host name set looks like.
std::string MinimalPeerJSON(std::string_view key, std::string_view host) {
  return std::string(R"({"ID":"","NodeID":0,"PublicKey":")") + std::string(key) + R"(","HostName":")" +
         std::string(host) +
         R"(","DNSName":"","OS":"","UserID":0,"TailscaleIPs":null,"Addrs":null,"CurAddr":"","Relay":"",)"
         R"("PeerRelay":"","RxBytes":0,"TxBytes":0,"Created":"0001-01-01T00:00:00Z",)"
         R"("LastWrite":"0001-01-01T00:00:00Z","LastSeen":"0001-01-01T00:00:00Z",)"
         R"("LastHandshake":"0001-01-01T00:00:00Z","Online":false,"ExitNode":false,"ExitNodeOption":false,)"
         R"("Active":false,"PeerAPIURL":null,"TaildropTarget":0,"NoFileSharingReason":"","InNetworkMap":false,)"
         R"("InMagicSock":false,"InEngine":false})";
}

std::string FullStatusJSON() {
  return R"({"Version":"1.2.3-t","TUN":true,"BackendState":"Running","HaveNodeKey":true,)"
         R"("AuthURL":"https://login.example/a?b=1\u0026c=2","TailscaleIPs":["100.64.0.1","fd7a:115c:a1e0::1"],)"
         R"("Self":)" +
         FullPeerJSON() +
         R"(,"ExitNodeStatus":{"ID":"nExit","Online":true,"TailscaleIPs":["100.64.0.9/32"]},)"
         R"("Health":["warning one"],"MagicDNSSuffix":"tail.example",)"
         R"("CurrentTailnet":{"Name":"example.com","MagicDNSSuffix":"tail.example","MagicDNSEnabled":true},)"
         R"("CertDomains":["host1.tail.example"],"ExtraRecords":[{"Name":"x.tail.example.","Value":"100.64.0.5"}],)"
         R"("Peer":{")" +
         std::string(kKeyA0) + R"(":)" + MinimalPeerJSON(kKeyA0, "peer") + R"(,")" + std::string(kKeyB0) +
         R"(":null},"User":{"10":{"ID":10,"LoginName":"ten@example","DisplayName":"Ten",)"
         R"("ProfilePicURL":"https://pic","Groups":["g"]},"9":{"ID":9,"LoginName":"nine@example",)"
         R"("DisplayName":"Nine"}},"ClientVersion":{"RunningLatest":true}})";
}

TEST(StatusJSONTest, FullRecordWritesEveryMemberInOrder) {
  auto out = json::Marshal(FullStatus());
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_EQ(*out, FullStatusJSON());
}

TEST(StatusJSONTest, FullRecordReadsBackUnchanged) {
  auto got = DecodeStatus(FullStatusJSON());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, FullStatus());
  EXPECT_EQ(*json::Marshal(*got), FullStatusJSON());
}

TEST(StatusJSONTest, ZeroRecords) {
  EXPECT_EQ(*json::Marshal(Status{}),
            R"({"Version":"","TUN":false,"BackendState":"","AuthURL":"","TailscaleIPs":null,"Self":null,)"
            R"("Health":null,"MagicDNSSuffix":"","CurrentTailnet":null,"CertDomains":null,"ExtraRecords":null,)"
            R"("Peer":null,"User":null,"ClientVersion":null})");
  EXPECT_EQ(*json::Marshal(PeerStatus{}), MinimalPeerJSON(kZeroKey, ""));
  EXPECT_EQ(*json::Marshal(ExitNodeStatus{}), R"({"ID":"","Online":false,"TailscaleIPs":null})");
  EXPECT_EQ(*json::Marshal(TailnetStatus{}), R"({"Name":"","MagicDNSSuffix":"","MagicDNSEnabled":false})");
}

TEST(StatusJSONTest, EmptyListsAndMapsAreWrittenOrOmittedByRule) {
  Status s;
  s.TailscaleIPs.emplace();
  s.Health.emplace();
  s.Peer.emplace();
  s.User.emplace();
  s.ExitNodeStatus.emplace();
  s.Self.emplace();
  s.Self->Capabilities.emplace();
  s.Self->CapMap.emplace();
  s.Self->SSH_HostKeys.emplace();
  s.Self->AllowedIPs.emplace();                                          // present view of an absent list
  s.Self->Tags = views::Slice<std::string>(std::vector<std::string>{});  // present empty list
  std::string out = *json::Marshal(s);
  EXPECT_NE(out.find(R"("TailscaleIPs":[],"Self":{)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("UserID":0,"TailscaleIPs":null,"AllowedIPs":null,"Tags":[],"Addrs":null,)"), std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("ExitNodeStatus":{"ID":"","Online":false,"TailscaleIPs":null},"Health":[],)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("Peer":{},"User":{},)"), std::string::npos) << out;
  for (std::string_view omitted : {"Capabilities", "CapMap", "sshHostKeys", "ShareeNode", "Expired", "KeyExpiry",
                                   "Location", "PrimaryRoutes", "AltSharerUserID", "HaveNodeKey"}) {
    EXPECT_EQ(out.find(std::string("\"") + std::string(omitted) + "\""), std::string::npos) << omitted;
  }
}

TEST(StatusJSONTest, TimeForms) {
  struct Case {
    std::string text;
    std::string written;  // empty: same as text
  };
  Case cases[] = {
      {"2024-05-06T07:08:09Z", ""},
      {"2024-05-06T07:08:09.000000001Z", ""},
      {"2024-05-06T07:08:09.120Z", "2024-05-06T07:08:09.12Z"},
      {"2024-05-06T07:08:09.000Z", "2024-05-06T07:08:09Z"},
      {"2024-05-06T07:08:09+00:00", "2024-05-06T07:08:09Z"},
      {"2024-05-06T07:08:09-09:30", ""},
      {"0000-01-01T00:00:00Z", ""},
      {"9999-12-31T23:59:59.999999999Z", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PeerStatus p;
    ASSERT_TRUE(json::Unmarshal(R"({"LastSeen":")" + c.text + "\"}", p).has_value());
    std::string out = *json::Marshal(p);
    std::string want = "\"LastSeen\":\"" + (c.written.empty() ? c.text : c.written) + "\"";
    EXPECT_NE(out.find(want), std::string::npos) << out;
  }

  PeerStatus p;
  p.LastSeen = At("9999-12-31T23:59:59Z");
  p.LastSeen = base::Time::FromUnix(p.LastSeen.UnixSeconds() + 1);
  auto res = json::Marshal(p);
  EXPECT_THAT(res, harness::FailedWithMessage(
                       "json: error calling MarshalText: Time.AppendText: year outside of range [0,9999]"));

  for (std::string bad : {"2024-05-06", "2024-05-06T07:08:09", "2024-13-01T00:00:00Z", "yesterday", ""}) {
    SCOPED_TRACE(bad);
    PeerStatus q;
    auto r = json::Unmarshal(R"({"Created":")" + bad + "\"}", q);
    EXPECT_THAT(r, harness::FailedWithMessage(::testing::StartsWith("parsing time \"" + bad + "\"")));
  }
}

TEST(DecodeStatusTest, UnknownMembersAndAnyOrder) {
  auto s =
      DecodeStatus(R"({"Unknown":{"deep":[1,{"x":null}]},"User":{},"self":{"online":true,"Extra":"x","HostName":"h"},)"
                   R"("BACKENDSTATE":"Running","Version":"v","NotAField":[true]})");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->BackendState, "Running");
  EXPECT_EQ(s->Version, "v");
  ASSERT_TRUE(s->Self.has_value());
  EXPECT_TRUE(s->Self->Online);
  EXPECT_EQ(s->Self->HostName, "h");
  EXPECT_TRUE(s->User.has_value());
  EXPECT_FALSE(s->Peer.has_value());
}

TEST(DecodeStatusTest, NullAndMissingMembers) {
  for (std::string body : {R"({"Self":null,"TailscaleIPs":null})", R"({})", R"({"Self":null})"}) {
    SCOPED_TRACE(body);
    auto s = DecodeStatus(body);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    EXPECT_FALSE(s->Self.has_value());
    EXPECT_FALSE(s->TailscaleIPs.has_value());
    EXPECT_EQ(*s, Status{});
  }
  // null leaves plain values as they were: here, as a fresh record has them.
  auto s = DecodeStatus(R"({"Version":null,"TUN":null,"Self":{"NodeID":null,"Created":null}})");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->Self, PeerStatus{});
}

TEST(DecodeStatusTest, AddressListsKeepTheirTextForms) {
  std::vector<std::string> texts = {"100.101.102.103", "fd7a:115c:a1e0:ab12:4843:cd96:6258:b240", "::ffff:1.2.3.4",
                                    "fe80::1%eth0"};
  std::string body = R"({"TailscaleIPs":[)";
  for (size_t i = 0; i < texts.size(); ++i) body += (i ? ",\"" : "\"") + texts[i] + "\"";
  body += "]}";
  auto s = DecodeStatus(body);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  ASSERT_EQ(s->TailscaleIPs->size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ((*s->TailscaleIPs)[i].String(), texts[i]);
  EXPECT_TRUE((*s->TailscaleIPs)[0].Is4());
  EXPECT_TRUE((*s->TailscaleIPs)[1].Is6());
  EXPECT_NE(json::Marshal(*s)->find(body.substr(1, body.size() - 2)), std::string::npos);
}

TEST(DecodeStatusTest, FailuresNameTheirCause) {
  struct Case {
    std::string body, want;
  };
  Case cases[] = {
      {R"({"TailscaleIPs":["100.64.0.1","not-an-ip"]})", R"(ParseAddr("not-an-ip"): unable to parse IP)"},
      {R"({"Self":{"AllowedIPs":["100.64.0.1"]}})", R"(ParsePrefix("100.64.0.1"): no '/')"},
      {R"({"Self":{"Online":"true"}})", "json: cannot decode string into bool"},
      {R"({"User":{"nine":{"DisplayName":"x"}}})", "json: cannot decode number nine into tailcfg.UserID"},
      {R"({"Self":{"PublicKey":"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"}})",
       "key hex string doesn't have expected type prefix nodekey:"},
      {R"({"Self":{"PublicKey":""}})", "key hex string doesn't have expected type prefix nodekey:"},
      {R"({"Peer":{"nodekey:00":null}})", "key hex has the wrong size, got 2 want 64"},
      {R"({"Self":{"AllowedIPs":["100.64.0.1/32"],"AllowedIPs":["100.64.0.2/32"]}})", "already initialized"},
      {R"({"Self":{"AllowedIPs":[]},"Self":{"AllowedIPs":[]}})", "already initialized"},
      {R"({"Self":{"NodeID":1.5}})", "json: cannot decode number 1.5 into tailcfg.NodeID"},
      {R"({"Self":{"RxBytes":9223372036854775808}})", "json: cannot decode number 9223372036854775808 into int64"},
      {R"({"Self":{"TaildropTarget":1e2}})", "json: cannot decode number 1e2 into int64"},
      {R"({"Self":[]})", "json: cannot decode array into ipnstate.PeerStatus"},
      {R"({"Health":"x"})", "json: cannot decode string into slice"},
      {R"({"Peer":[]})", "json: cannot decode array into map"},
      {R"({"Version":"1"} {"Version":"2"})", "invalid character '{' after top-level value"},
      {R"({"Version":"1"}])", "invalid character ']' after top-level value"},
      {R"({"Version":"1")", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input"},
      {"[]", "json: cannot decode array into ipnstate.Status"},
      {"null", "json: cannot decode null into *ipnstate.Status"},
      {" null ", "json: cannot decode null into *ipnstate.Status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto s = DecodeStatus(c.body);
    EXPECT_THAT(s, harness::FailedWithMessage(c.want));
  }
}

TEST(DecodeStatusTest, NullViewStaysAbsent) {
  auto s = DecodeStatus(R"({"Self":{"AllowedIPs":null,"Tags":["t"],"PrimaryRoutes":[]}})");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_FALSE(s->Self->AllowedIPs.has_value());
  EXPECT_EQ(s->Self->Tags->AsVector(), std::vector<std::string>{"t"});
  ASSERT_TRUE(s->Self->PrimaryRoutes.has_value());
  EXPECT_TRUE(s->Self->PrimaryRoutes->HasList());
  EXPECT_EQ(s->Self->PrimaryRoutes->Len(), 0u);
  // A null between two lists empties the reference, so the second list is fresh.
  s = DecodeStatus(R"({"Self":{"AllowedIPs":["1.2.3.0/24"],"AllowedIPs":null,"AllowedIPs":["::/0"]}})");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->Self->AllowedIPs->AsVector(), std::vector{Pfx("::/0")});
}

TEST(DecodeStatusTest, UserMapGivesTheNetworkName) {
  auto s = DecodeStatus(R"({"Self":{"UserID":1234567},"User":{"1234567":{"ID":1234567,"DisplayName":"Acme"}}})");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  ASSERT_TRUE(s->User.has_value());
  auto it = s->User->find(s->Self->UserID);
  ASSERT_NE(it, s->User->end());
  EXPECT_EQ(it->second.DisplayName, "Acme");
  EXPECT_EQ(s->User->size(), 1u);
}

TEST(DecodeStatusTest, UserMapKeysAreDecimalWithAtMostOneSign) {
  struct Case {
    std::string key;
    std::optional<int64_t> id;  // absent: the decode fails
  };
  for (const Case& c : std::vector<Case>{
           {"5", 5},
           {"+5", 5},
           {"-5", -5},
           {"0", 0},
           {"-0", 0},
           {"-9223372036854775808", INT64_MIN},
           {"9223372036854775807", INT64_MAX},
           {"+-5", std::nullopt},
           {"-+5", std::nullopt},
           {"++5", std::nullopt},
           {"--5", std::nullopt},
           {"+", std::nullopt},
           {"-", std::nullopt},
           {"", std::nullopt},
           {"5x", std::nullopt},
           {" 5", std::nullopt},
           {"5 ", std::nullopt},
           {"0x5", std::nullopt},
           {"9223372036854775808", std::nullopt},
       }) {
    SCOPED_TRACE("key \"" + c.key + "\"");
    auto s = DecodeStatus(R"({"User":{")" + c.key + R"(":{"DisplayName":"Acme"}}})");
    if (!c.id) {
      ASSERT_FALSE(s.has_value()) << "decoded as " << s->User->begin()->first.value;
      EXPECT_THAT(s, harness::FailedWithMessage("json: cannot decode number " + c.key + " into tailcfg.UserID"));
      continue;
    }
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    ASSERT_EQ(s->User->size(), 1u);
    EXPECT_EQ(s->User->begin()->first, tailcfg::UserID(*c.id));
    EXPECT_EQ(s->User->begin()->second.DisplayName, "Acme");
  }
}

TEST(DecodeStatusTest, CreatedZeroOrMissingIsTheZeroTime) {
  for (std::string body : {R"({"Self":{"Created":"0001-01-01T00:00:00Z"}})", R"({"Self":{}})"}) {
    SCOPED_TRACE(body);
    auto s = DecodeStatus(body);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    EXPECT_TRUE(s->Self->Created.IsZero());
    EXPECT_EQ(s->Self->Created, base::Time());
  }
}

TEST(DecodeStatusTest, PeerMapKeysAndValues) {
  std::string body = std::string(R"({"Peer":{")") + std::string(kKeyB0) + R"(":{"HostName":"b"},")" +
                     std::string(kKeyA0) + R"(":null}})";
  auto s = DecodeStatus(body);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  ASSERT_EQ(s->Peer->size(), 2u);
  EXPECT_EQ(s->Peer->at(KeyFilledWith(0xb0))->HostName, "b");
  EXPECT_FALSE(s->Peer->at(KeyFilledWith(0xa0)).has_value());
}

}  // namespace
}  // namespace ipnstate
