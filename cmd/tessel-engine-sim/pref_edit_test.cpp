#include "cmd/tessel-engine-sim/pref_edit.h"

#include <gtest/gtest.h>

#include <map>

#include "json/json.h"
#include "json/reader.h"

namespace enginesim {
namespace {

// Two preference records that differ in every member that has an edit flag.
constexpr std::string_view kBefore =
    R"({"ControlURL":"https://a.example","RouteAll":false,"ExitNodeID":"nA","ExitNodeIP":"100.64.0.1",)"
    R"("AutoExitNode":"any","InternalExitNodePrior":"nPA","ExitNodeAllowLANAccess":false,"CorpDNS":false,)"
    R"("RunSSH":false,"RunWebClient":false,"WantRunning":false,"LoggedOut":false,"ShieldsUp":false,)"
    R"("AdvertiseTags":["tag:a"],"Hostname":"a","NotepadURLs":false,"ForceDaemon":false,"Egg":false,)"
    R"("AdvertiseRoutes":["10.0.0.0/8"],"AdvertiseServices":["svc:a"],"Sync":false,"NoSNAT":false,)"
    R"("NoStatefulFiltering":false,"NetfilterMode":1,"OperatorUser":"opa","ProfileName":"pa",)"
    R"("AutoUpdate":{"Check":false,"Apply":false},"AppConnector":{"Advertise":false},"PostureChecking":false,)"
    R"("NetfilterKind":"nft","RemoteConfig":false,"DriveShares":null})";
constexpr std::string_view kAfter =
    R"({"ControlURL":"https://b.example","RouteAll":true,"ExitNodeID":"nB","ExitNodeIP":"100.64.0.2",)"
    R"("AutoExitNode":"best","InternalExitNodePrior":"nPB","ExitNodeAllowLANAccess":true,"CorpDNS":true,)"
    R"("RunSSH":true,"RunWebClient":true,"WantRunning":true,"LoggedOut":true,"ShieldsUp":true,)"
    R"("AdvertiseTags":["tag:b"],"Hostname":"b","NotepadURLs":true,"ForceDaemon":true,"Egg":true,)"
    R"("AdvertiseRoutes":["192.168.0.0/16"],"AdvertiseServices":["svc:b"],"Sync":true,"NoSNAT":true,)"
    R"("NoStatefulFiltering":true,"NetfilterMode":2,"OperatorUser":"opb","ProfileName":"pb",)"
    R"("AutoUpdate":{"Check":true,"Apply":true},"AppConnector":{"Advertise":true},"PostureChecking":true,)"
    R"("NetfilterKind":"iptables","RemoteConfig":true,"DriveShares":[],"RelayServerPort":41641,)"
    R"("RelayServerStaticEndpoints":["[::1]:41641"]})";

ipn::Prefs Parse(std::string_view text) {
  ipn::Prefs p;
  auto read = json::Unmarshal(text, p);
  EXPECT_TRUE(read.has_value()) << read.error().Message();
  return p;
}

// The members of a record's JSON form, each as its raw JSON text.
std::map<std::string, std::string> Members(const ipn::Prefs& p) {
  std::string text = *json::Marshal(p);
  json::Reader r(text);
  std::map<std::string, std::string> out;
  r.BeginObject();
  std::string_view key;
  while (r.NextMember(key)) {
    std::string k(key);
    out[k] = std::string(r.SkipValue());
  }
  EXPECT_TRUE(r.ok());
  return out;
}

TEST(ApplyPrefEditTest, EachFlagCopiesItsOwnFieldOnly) {
  const ipn::Prefs before = Parse(kBefore);
  const ipn::Prefs after = Parse(kAfter);
  auto want_before = Members(before);
  auto want_after = Members(after);
  int checked = 0;
  for (const auto& [key, value] : want_after) {
    if (key == "Config" || key == "AutoUpdate") continue;  // no flag; a flag record of its own
    SCOPED_TRACE(key);
    ASSERT_NE(want_before[key], value) << "the two records must differ in " << key;
    ipn::MaskedPrefs edit;
    // The edit record carries the preference members flat, beside the flags.
    std::string edit_json = std::string(kAfter.substr(0, kAfter.size() - 1)) + R"(,")" + key + R"(Set":true})";
    ASSERT_TRUE(json::Unmarshal(edit_json, edit, {.reject_unknown_fields = true}).has_value())
        << "no flag " << key << "Set";
    ipn::Prefs got = before;
    ApplyPrefEdit(got, edit);
    auto got_members = Members(got);
    for (const auto& [k, v] : want_before) {
      if (k == key) continue;
      EXPECT_EQ(got_members[k], v) << "changed " << k;
    }
    EXPECT_EQ(got_members[key], value);
    ++checked;
  }
  EXPECT_EQ(checked, 33);  // every flag but the auto-update record
}

TEST(ApplyPrefEditTest, AutoUpdateFlagsAreSeparate) {
  const ipn::Prefs before = Parse(kBefore);
  ipn::MaskedPrefs edit;
  edit.Prefs = Parse(kAfter);
  edit.AutoUpdateSet.CheckSet = true;
  ipn::Prefs got = before;
  ApplyPrefEdit(got, edit);
  EXPECT_TRUE(got.AutoUpdate.Check);
  EXPECT_EQ(got.AutoUpdate.Apply, opt::Bool::False());

  edit.AutoUpdateSet = {.CheckSet = false, .ApplySet = true};
  got = before;
  ApplyPrefEdit(got, edit);
  EXPECT_FALSE(got.AutoUpdate.Check);
  EXPECT_EQ(got.AutoUpdate.Apply, opt::Bool::True());
}

TEST(ApplyPrefEditTest, NoFlagsChangeNothing) {
  const ipn::Prefs before = Parse(kBefore);
  ipn::MaskedPrefs edit;
  edit.Prefs = Parse(kAfter);
  ipn::Prefs got = before;
  ApplyPrefEdit(got, edit);
  EXPECT_EQ(*json::Marshal(got), *json::Marshal(before));
}

}  // namespace
}  // namespace enginesim
