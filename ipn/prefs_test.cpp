#include "harness/result_matchers.h"
#include "ipn/prefs.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace ipn {
namespace {

const std::string kZeroPrefs =
    R"({"ControlURL":"","RouteAll":false,"ExitNodeID":"","ExitNodeIP":"","InternalExitNodePrior":"",)"
    R"("ExitNodeAllowLANAccess":false,"CorpDNS":false,"RunSSH":false,"RunWebClient":false,"WantRunning":false,)"
    R"("LoggedOut":false,"ShieldsUp":false,"AdvertiseTags":null,"Hostname":"","NotepadURLs":false,)"
    R"("AdvertiseRoutes":null,"AdvertiseServices":null,"Sync":null,"NoSNAT":false,"NetfilterMode":0,)"
    R"("AutoUpdate":{"Check":false,"Apply":null},"AppConnector":{"Advertise":false},"PostureChecking":false,)"
    R"("NetfilterKind":"","RemoteConfig":false,"DriveShares":null,"Config":null})";

// Replaces the first occurrence of `from` in `s`.
std::string Replace(std::string s, std::string_view from, std::string_view to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(PrefsTest, ZeroRecordWritesTwentySevenMembers) { EXPECT_EQ(*json::Marshal(Prefs{}), kZeroPrefs); }

TEST(PrefsTest, FieldVariantsWriteExactly) {
  struct Case {
    const char* name;
    void (*edit)(Prefs&);
    std::string want;
  };
  Case cases[] = {
      {"NoStatefulFiltering unset", [](Prefs& p) { p.NoStatefulFiltering = opt::Bool::Unset(); },
       Replace(kZeroPrefs, R"("NetfilterMode")", R"("NoStatefulFiltering":null,"NetfilterMode")")},
      {"NoStatefulFiltering true", [](Prefs& p) { p.NoStatefulFiltering = opt::Bool::True(); },
       Replace(kZeroPrefs, R"("NetfilterMode")", R"("NoStatefulFiltering":true,"NetfilterMode")")},
      {"escapes", [](Prefs& p) { p.Hostname = "a<b>&c\td"; },
       Replace(kZeroPrefs, R"("Hostname":"")", R"("Hostname":"a\u003cb\u003e\u0026c\td")")},
      {"empty tags", [](Prefs& p) { p.AdvertiseTags.emplace(); },
       Replace(kZeroPrefs, R"("AdvertiseTags":null)", R"("AdvertiseTags":[])")},
      {"relay port 0", [](Prefs& p) { p.RelayServerPort = 0; },
       Replace(kZeroPrefs, R"("Config")", R"("RelayServerPort":0,"Config")")},
      {"relay endpoints empty", [](Prefs& p) { p.RelayServerStaticEndpoints.emplace(); }, kZeroPrefs},
      {"optional fields",
       [](Prefs& p) {
         p.AutoExitNode = "any";
         p.Egg = true;
         p.OperatorUser = "op";
         p.ProfileName = "home";
         p.ExitNodeIP = *netip::Addr::Parse("100.64.0.1");
         p.AdvertiseRoutes = std::vector<netip::Prefix>{*netip::Prefix::Parse("10.0.0.0/8")};
         p.RelayServerStaticEndpoints = std::vector<netip::AddrPort>{*netip::AddrPort::Parse("[::1]:41641")};
         p.DriveShares = std::vector<std::optional<drive::Share>>{std::nullopt, drive::Share{"s", "/p", "", {1, 2}}};
       },
       R"({"ControlURL":"","RouteAll":false,"ExitNodeID":"","ExitNodeIP":"100.64.0.1","AutoExitNode":"any",)"
       R"("InternalExitNodePrior":"","ExitNodeAllowLANAccess":false,"CorpDNS":false,"RunSSH":false,)"
       R"("RunWebClient":false,"WantRunning":false,"LoggedOut":false,"ShieldsUp":false,"AdvertiseTags":null,)"
       R"("Hostname":"","NotepadURLs":false,"Egg":true,"AdvertiseRoutes":["10.0.0.0/8"],"AdvertiseServices":null,)"
       R"("Sync":null,"NoSNAT":false,"NetfilterMode":0,"OperatorUser":"op","ProfileName":"home",)"
       R"("AutoUpdate":{"Check":false,"Apply":null},"AppConnector":{"Advertise":false},"PostureChecking":false,)"
       R"("NetfilterKind":"","RemoteConfig":false,"DriveShares":[null,{"name":"s","path":"/p","bookmarkData":"AQI="}],)"
       R"("RelayServerStaticEndpoints":["[::1]:41641"],"Config":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prefs p;
    c.edit(p);
    auto out = json::Marshal(p);
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(*out, c.want);
    // What was written reads back to the same bytes.
    Prefs back;
    ASSERT_TRUE(json::Unmarshal(*out, back).has_value());
    EXPECT_EQ(*json::Marshal(back), c.want);
  }
}

TEST(PrefsTest, EnrolmentPreferences) {
  Prefs p;
  p.ControlURL = "https://control.example";
  p.RouteAll = true;
  p.CorpDNS = true;
  p.WantRunning = true;
  p.Hostname = "desk-1";
  p.ForceDaemon = true;
  p.NoStatefulFiltering = opt::Bool::True();
  p.NetfilterMode = preftype::NetfilterMode::kOn;
  p.AutoUpdate.Check = true;
  p.AutoUpdate.Apply = opt::Bool::Unset();
  EXPECT_EQ(*json::Marshal(p),
            R"({"ControlURL":"https://control.example","RouteAll":true,"ExitNodeID":"","ExitNodeIP":"",)"
            R"("InternalExitNodePrior":"","ExitNodeAllowLANAccess":false,"CorpDNS":true,"RunSSH":false,)"
            R"("RunWebClient":false,"WantRunning":true,"LoggedOut":false,"ShieldsUp":false,"AdvertiseTags":null,)"
            R"("Hostname":"desk-1","NotepadURLs":false,"ForceDaemon":true,"AdvertiseRoutes":null,)"
            R"("AdvertiseServices":null,"Sync":null,"NoSNAT":false,"NoStatefulFiltering":true,"NetfilterMode":2,)"
            R"("AutoUpdate":{"Check":true,"Apply":null},"AppConnector":{"Advertise":false},"PostureChecking":false,)"
            R"("NetfilterKind":"","RemoteConfig":false,"DriveShares":null,"Config":null})");
  Options o;
  o.UpdatePrefs = p;
  std::string opts = *json::Marshal(o);
  EXPECT_TRUE(opts.starts_with(R"({"FrontendLogID":"","UpdatePrefs":{"ControlURL":"https://control.example",)"));
  EXPECT_TRUE(opts.ends_with(R"("Config":null},"AuthKey":""})"));
  EXPECT_EQ(*json::Marshal(Options{}), R"({"FrontendLogID":"","UpdatePrefs":null,"AuthKey":""})");
}

TEST(PrefsTest, OptionalBooleansKeepTheirForm) {
  Prefs p;
  ASSERT_TRUE(json::Unmarshal(kZeroPrefs, p).has_value());
  EXPECT_EQ(p.Sync.Text(), "unset");
  EXPECT_EQ(p.NoStatefulFiltering.Text(), "");
  EXPECT_EQ(*json::Marshal(p), kZeroPrefs);

  Prefs bad;
  auto res = json::Unmarshal(R"({"Sync":"true"})", bad);
  EXPECT_THAT(res, harness::FailedWithMessage(R"(invalid opt.Bool value "\"true\"")"));

  Prefs invalid;
  invalid.Sync = opt::Bool("yes");
  auto write = json::Marshal(invalid);
  EXPECT_THAT(write, harness::FailedWithMessage(::testing::HasSubstr(R"(invalid opt.Bool value "yes")")));
}

TEST(MaskedPrefsTest, WritesPrefsThenSetFlags) {
  MaskedPrefs m;
  m.Prefs.WantRunning = true;
  m.WantRunningSet = true;
  EXPECT_EQ(*json::Marshal(m), Replace(Replace(kZeroPrefs, R"("WantRunning":false)", R"("WantRunning":true)"),
                                       R"("Config":null})", R"("Config":null,"WantRunningSet":true})"));

  MaskedPrefs apply_only;
  apply_only.AutoUpdateSet.ApplySet = true;
  apply_only.ForceDaemonSet = true;
  EXPECT_EQ(*json::Marshal(apply_only),
            Replace(kZeroPrefs, R"("Config":null})",
                    R"("Config":null,"ForceDaemonSet":true,"AutoUpdateSet":{"ApplySet":true}})"));

  MaskedPrefs read;
  ASSERT_TRUE(json::Unmarshal(R"({"ForceDaemon":true,"ForceDaemonSet":true,"hostname":"x"})", read).has_value());
  EXPECT_TRUE(read.Prefs.ForceDaemon);
  EXPECT_TRUE(read.ForceDaemonSet);
  EXPECT_EQ(read.Prefs.Hostname, "x");
}

// A stand-in attestation key: remembers its JSON form.
class FakeAttestationKey : public key::HardwareAttestationKey {
 public:
  std::shared_ptr<key::HardwareAttestationKey> Clone() const override {
    return std::make_shared<FakeAttestationKey>(*this);
  }
  base::Result<void> Close() override { return {}; }
  bool IsZero() const override { return raw_.empty(); }
  base::Result<std::string> MarshalJSON() const override { return raw_; }
  std::optional<key::ECDSAP256PublicKey> Public() const override { return std::nullopt; }
  base::Result<base::Bytes> Sign(std::span<const uint8_t>, key::HashAlgorithm) override {
    return base::Error("not a real key");
  }
  base::Result<void> UnmarshalJSON(std::string_view json) override {
    raw_ = json;
    return {};
  }

 private:
  std::string raw_;
};

TEST(PersistTest, AttestationKeyNeedsAPreparedObject) {
  const std::string stored = R"({"Config":{"NodeID":"n1","AttestationKey":{"pub":"AAEC"}}})";
  Prefs fresh;
  auto res = json::Unmarshal(stored, fresh);
  EXPECT_THAT(res, harness::FailedWithMessage("json: cannot decode object into key.HardwareAttestationKey"));

  Prefs prepared;
  auto fake = std::make_shared<FakeAttestationKey>();
  prepared.Persist.emplace();
  prepared.Persist->AttestationKey = fake;
  ASSERT_TRUE(json::Unmarshal(stored, prepared).has_value());
  ASSERT_EQ(prepared.Persist->AttestationKey, fake);
  EXPECT_FALSE(fake->IsZero());
  EXPECT_EQ(prepared.Persist->NodeID, "n1");
  std::string out = *json::Marshal(*prepared.Persist);
  EXPECT_NE(out.find(R"("NodeID":"n1","AttestationKey":{"pub":"AAEC"}})"), std::string::npos) << out;

  // null empties the field; an empty key object is left out when written.
  ASSERT_TRUE(json::Unmarshal(R"({"Config":{"AttestationKey":null}})", prepared).has_value());
  EXPECT_EQ(prepared.Persist->AttestationKey, nullptr);
  prepared.Persist->AttestationKey = std::make_shared<FakeAttestationKey>();
  EXPECT_EQ(json::Marshal(*prepared.Persist)->find("AttestationKey"), std::string::npos);

  // A null Config makes the identity absent.
  ASSERT_TRUE(json::Unmarshal(R"({"Config":null})", prepared).has_value());
  EXPECT_FALSE(prepared.Persist.has_value());
}

TEST(PersistTest, ZeroIdentityWritesZeroKeys) {
  std::string out = *json::Marshal(persist::Persist{});
  EXPECT_EQ(out, R"({"PrivateNodeKey":"privkey:)" + std::string(64, '0') + R"(","OldPrivateNodeKey":"privkey:)" +
                     std::string(64, '0') +
                     R"(","UserProfile":{"ID":0,"LoginName":"","DisplayName":""},"NetworkLockKey":"nlpriv:)" +
                     std::string(128, '0') + R"(","NodeID":""})");
  persist::Persist p;
  p.DisallowedTKAStateIDs = std::vector<std::string>{"a"};
  EXPECT_TRUE(json::Marshal(p)->ends_with(R"("NodeID":"","DisallowedTKAStateIDs":["a"]})"));
}

}  // namespace
}  // namespace ipn
