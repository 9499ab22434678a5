#include "cmd/tessel-engine-sim/state_file.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/file.h"
#include "base/log.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"
#include "ipn/store/store.h"
#include "json/json.h"

namespace enginesim {
namespace {

// Must be in the exact form MarshalText writes, because the saved entries are compared with these
// strings as text.
constexpr std::string_view kMachinePrivate = "privkey:5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr std::string_view kNodePrivate = "privkey:77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";

// The extra members are inserted right after the "prefs" object, so a non-empty argument has to
// begin with a comma.
EndpointScenario Tailscale(std::string_view extra_members = "") {
  std::string text = R"({"tailscale": {"identity": {"machine_private": ")" + std::string(kMachinePrivate) +
                     R"(", "node_private": ")" + std::string(kNodePrivate) +
                     R"(", "stable_node_id": "nTEST7", "node_id": 7, "user_id": 40021,
      "login_name": "office@example.com", "host_name": "office-pc",
      "tailscale_ips": ["100.101.102.103"], "control_url": "https://control.example.net"},
      "prefs": {"ForceDaemon": true, "CorpDNS": true, "AdvertiseTags": ["tag:<x>"]})" +
                     std::string(extra_members) + "}}";
  auto s = ParseScenario(text);
  EXPECT_TRUE(s.has_value()) << s.error().Message();
  return s.has_value() ? s->tailscale : EndpointScenario{};
}

ipn::Prefs DecodeSaved(std::string_view text) {
  ipn::Prefs saved;
  auto read = json::Unmarshal(text, saved);
  EXPECT_TRUE(read.has_value()) << read.error().Message();
  return saved;
}

// Takes its argument by value, so the caller's Persist is kept. Removing it makes saved
// preferences comparable with the scenario's own, which have none.
std::string WithoutPersist(ipn::Prefs p) {
  p.Persist.reset();
  return *json::Marshal(p);
}

TEST(StateFileTest, EntriesHoldTheReportedIdentityAndPrefs) {
  EndpointScenario t = Tailscale();
  auto entries = StateEntries(t);
  ASSERT_TRUE(entries.has_value()) << entries.error().Message();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(entries->at("_machinekey"), kMachinePrivate);

  ASSERT_EQ(entries->count(t.current_profile.Key), 1u);
  ipn::Prefs saved = DecodeSaved(entries->at(t.current_profile.Key));
  // Everything the service reports, plus the node identity.
  EXPECT_EQ(WithoutPersist(saved), *json::Marshal(t.prefs));
  ASSERT_TRUE(saved.Persist.has_value());
  EXPECT_EQ(saved.Persist->PrivateNodeKey.MarshalText(), kNodePrivate);
  // Ties the file to the status: the public half of the saved key must be the node key the service
  // reports.
  EXPECT_EQ(saved.Persist->PrivateNodeKey.Public(), t.status.Self->PublicKey);
  EXPECT_EQ(saved.Persist->NodeID, t.status.Self->ID);
  EXPECT_EQ(saved.Persist->UserProfile.ID, t.status.Self->UserID);
  EXPECT_EQ(saved.Persist->UserProfile.LoginName, "office@example.com");
  EXPECT_TRUE(saved.ForceDaemon);
  // Written compact, as the engine records are.
  const std::string& text = entries->at(t.current_profile.Key);
  EXPECT_TRUE(text.starts_with(R"({"ControlURL":"https://control.example.net","RouteAll":false,)")) << text;
  // The angle brackets are saved as unicode escapes. Decoding would hide that, so the text itself
  // is searched.
  EXPECT_NE(text.find(R"("AdvertiseTags":["tag:\u003cx\u003e"])"), std::string::npos) << text;
}

TEST(StateFileTest, AConfigNamedInThePrefsIsSavedInstead) {
  EndpointScenario t = Tailscale();
  // Creates an empty Persist in which only the node ID is then set. The zero key expected below
  // shows that the identity isn't merged into a Persist already present.
  t.prefs.Persist.emplace();
  t.prefs.Persist->NodeID = tailcfg::StableNodeID("nOTHER");
  auto entries = StateEntries(t);
  ASSERT_TRUE(entries.has_value()) << entries.error().Message();
  ipn::Prefs saved = DecodeSaved(entries->at(t.current_profile.Key));
  ASSERT_TRUE(saved.Persist.has_value());
  EXPECT_EQ(saved.Persist->NodeID.value, "nOTHER");
  EXPECT_TRUE(saved.Persist->PrivateNodeKey.IsZero());
}

TEST(StateFileTest, AProfileKeyOfTheScenarioNamesTheEntry) {
  EndpointScenario t = Tailscale(R"(, "current_profile": {"Key": "profile-explicit"})");
  auto entries = StateEntries(t);
  ASSERT_TRUE(entries.has_value()) << entries.error().Message();
  EXPECT_EQ(entries->count("profile-explicit"), 1u);
  // The explicit key replaces the default one, so the preferences aren't saved under both.
  EXPECT_EQ(entries->count("profile-sim7"), 0u);
}

TEST(StateFileTest, NeedsAnIdentity) {
  auto entries = StateEntries(EndpointScenario{});
  EXPECT_THAT(entries, harness::FailedWithMessage("a state file needs an identity"));
  auto dir = harness::ScratchDir::Create();
  ASSERT_TRUE(dir.has_value());
  auto written = WriteStateFile(dir->Join("state.conf"), EndpointScenario{});
  EXPECT_THAT(written, harness::FailedWithMessage("a state file needs an identity"));
  EXPECT_THAT(base::Stat(dir->Join("state.conf")), harness::FailedWith(base::kErrNotExist));
}

TEST(StateFileTest, WritesThePlainFormatAndReplacesAnOldFile) {
  auto dir = harness::ScratchDir::Create();
  ASSERT_TRUE(dir.has_value());
  // The state directory is created as a service would.
  std::string state_dir = dir->Join("Tailscale");
  // Takes the separator from the result of Join: with a scratch path "/tmp/x" of 6 characters, the
  // character at index 6 of "/tmp/x/Tailscale" is the slash. The test thus assumes no particular
  // separator.
  std::string path = state_dir + state_dir.substr(dir->path().size(), 1) + "server-state.conf";
  // Round 0 writes where neither directory nor file exists; round 1 has to replace the file from
  // round 0, which by then holds an extra entry.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EndpointScenario t = Tailscale();
    ASSERT_TRUE(WriteStateFile(path, t).has_value());

    auto entries = StateEntries(t);
    ASSERT_TRUE(entries.has_value());
    auto content = base::ReadFile(path);
    ASSERT_TRUE(content.has_value()) << content.error().Message();
    // Pins the whole file: keys in sorted order, two spaces of indent, values in base64 and no
    // newline at the end.
    std::string want = "{\n  \"_machinekey\": \"" + base::Base64Encode(base::AsBytes(kMachinePrivate)) +
                       "\",\n  \"profile-sim7\": \"" + base::Base64Encode(base::AsBytes(entries->at("profile-sim7"))) +
                       "\"\n}";
    EXPECT_EQ(std::string(content->begin(), content->end()), want);

    auto store = store::NewFileStore(base::DiscardLog(), path);
    ASSERT_TRUE(store.has_value()) << store.error().Message();
    auto machine = (*store)->ReadState("_machinekey");
    // Two layers to check: the read may fail, and a successful read may still hold no value.
    ASSERT_TRUE(machine.has_value() && machine->has_value());
    EXPECT_EQ(std::string((*machine)->begin(), (*machine)->end()), kMachinePrivate);
    auto old = (*store)->ReadState("left-over");
    EXPECT_THAT(old, harness::FailedWith(store::kErrStateNotExist));
    // An entry the next start must not keep.
    ASSERT_TRUE((*store)->WriteState("left-over", base::Bytes{'x'}).has_value());
  }
}

TEST(StateFileTest, ADirectoryInThePlaceOfTheFileIsKept) {
  auto dir = harness::ScratchDir::Create();
  ASSERT_TRUE(dir.has_value());
  ASSERT_TRUE(dir->WriteFile("kept", "x").has_value());
  auto written = WriteStateFile(dir->path(), Tailscale());
  EXPECT_THAT(written, harness::FailedWithMessage(::testing::StartsWith("removing the old state file: ")));
  EXPECT_EQ(*dir->ReadFile("kept"), "x");
}

}  // namespace
}  // namespace enginesim
