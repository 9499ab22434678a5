#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "crypto/sha256.h"
#include "internal/migration/migration.h"
#include "types/key/key.h"

namespace migration {
namespace {

// The zero preferences in their compact form, as the hash must see them.
constexpr std::string_view kZeroPrefsJSON =
    R"({"ControlURL":"","RouteAll":false,"ExitNodeID":"","ExitNodeIP":"","InternalExitNodePrior":"",)"
    R"("ExitNodeAllowLANAccess":false,"CorpDNS":false,"RunSSH":false,"RunWebClient":false,"WantRunning":false,)"
    R"("LoggedOut":false,"ShieldsUp":false,"AdvertiseTags":null,"Hostname":"","NotepadURLs":false,)"
    R"("AdvertiseRoutes":null,"AdvertiseServices":null,"Sync":null,"NoSNAT":false,"NetfilterMode":0,)"
    R"("AutoUpdate":{"Check":false,"Apply":null},"AppConnector":{"Advertise":false},"PostureChecking":false,)"
    R"("NetfilterKind":"","RemoteConfig":false,"DriveShares":null,"Config":null})";

ipn::Prefs EnrolledPrefs() {
  ipn::Prefs p;
  p.ControlURL = "https://control.example.com";
  p.RouteAll = true;
  p.CorpDNS = true;
  p.WantRunning = true;
  p.Hostname = "desk-7";
  p.NoStatefulFiltering = opt::Bool::True();
  p.NetfilterMode = preftype::NetfilterMode::kOn;
  p.AutoUpdate.Check = true;
  p.AutoUpdate.Apply = opt::Bool::Unset();
  return p;
}

persist::Persist SomeIdentity() {
  persist::Persist id;
  std::array<uint8_t, 32> raw{};
  raw.fill(0x11);
  id.PrivateNodeKey = key::NodePrivate::FromRaw(raw);
  id.NodeID = tailcfg::StableNodeID("nSTABLE1");
  id.UserProfile.ID = tailcfg::UserID(77);
  return id;
}

bool IsLowerHex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(PrefsHashTest, HashesTheCompactFormOfTheZeroRecord) {
  std::string got = PrefsHash(ipn::Prefs{});
  EXPECT_EQ(got, base::HexEncode(crypto::SHA256(base::AsBytes(kZeroPrefsJSON))));
  // Computed independently over the same bytes.
  EXPECT_EQ(got, "1c9cd7bdd13e8e66ccff6ca0b32c80c8b08de3534e0117933e7668bdcf227dce");
}

TEST(PrefsHashTest, IgnoresIdentityAndUnattendedMode) {
  ipn::Prefs plain = EnrolledPrefs();
  ipn::Prefs saved = EnrolledPrefs();
  saved.ForceDaemon = true;
  saved.Persist = SomeIdentity();
  EXPECT_EQ(PrefsHash(plain), PrefsHash(saved));

  ipn::Prefs null_identity = EnrolledPrefs();
  null_identity.Persist = persist::Persist{};
  EXPECT_EQ(PrefsHash(plain), PrefsHash(null_identity));
}

TEST(PrefsHashTest, LeavesTheCallersRecordAlone) {
  ipn::Prefs saved = EnrolledPrefs();
  saved.ForceDaemon = true;
  saved.Persist = SomeIdentity();
  (void)PrefsHash(saved);
  EXPECT_TRUE(saved.ForceDaemon);
  ASSERT_TRUE(saved.Persist.has_value());
  EXPECT_EQ(saved.Persist->NodeID.value, "nSTABLE1");
}

TEST(PrefsHashTest, ChangesExactlyWhenTheJSONFormChanges) {
  struct Case {
    const char* name;
    void (*edit)(ipn::Prefs&);
    bool changes;
  };
  const Case cases[] = {
      {"control URL", [](ipn::Prefs& p) { p.ControlURL = "https://other.example.com"; }, true},
      {"host name letter case", [](ipn::Prefs& p) { p.Hostname = "Desk-7"; }, true},
      {"tags present but empty", [](ipn::Prefs& p) { p.AdvertiseTags.emplace(); }, true},
      {"want running", [](ipn::Prefs& p) { p.WantRunning = false; }, true},
      {"omitted member appears", [](ipn::Prefs& p) { p.Egg = true; }, true},
      {"relay port 0", [](ipn::Prefs& p) { p.RelayServerPort = 0; }, true},
      // Empty text and "unset" both write null.
      {"optional boolean unset instead of empty", [](ipn::Prefs& p) { p.Sync = opt::Bool::Unset(); }, false},
      // An empty list of endpoints is omitted like an absent one.
      {"empty relay endpoints", [](ipn::Prefs& p) { p.RelayServerStaticEndpoints.emplace(); }, false},
  };
  const std::string base_hash = PrefsHash(EnrolledPrefs());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ipn::Prefs p = EnrolledPrefs();
    c.edit(p);
    std::string h = PrefsHash(p);
    EXPECT_TRUE(IsLowerHex64(h)) << h;
    EXPECT_EQ(h != base_hash, c.changes);
  }
}

TEST(PrefsHashTest, UnwritableRecordHashesTheEmptyInput) {
  ipn::Prefs p;
  p.Sync = opt::Bool("maybe");
  EXPECT_EQ(PrefsHash(p), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(PrefsHashTest, AlwaysSixtyFourLowerCaseHexDigits) {
  for (const ipn::Prefs& p : {ipn::Prefs{}, EnrolledPrefs()}) {
    std::string h = PrefsHash(p);
    EXPECT_TRUE(IsLowerHex64(h)) << h;
  }
}

}  // namespace
}  // namespace migration
