#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/file.h"
#include "crypto/random.h"
#include "harness/env.h"
#include "harness/scratch_dir.h"
#include "internal/migration/file_identity_test.h"
#include "internal/migration/migration.h"
#include "internal/migration/migration_fakes_test.h"
#include "internal/migration/raw_object.h"
#include "json/json.h"
#include "types/key/key.h"

namespace migration {
namespace {

namespace fs = std::filesystem;
using fakes::Entries;

// These texts are written out rather than taken from the message table, so a changed wording fails
// here. This one covers a failed lock, directory check or read alike.
constexpr std::string_view kUnreadable = "copied device state is unreadable";
constexpr std::string_view kInvalid = "copied device state is invalid";
// Reported both when the store refuses to open the file and when validation declines to open one
// that would be converted.
constexpr std::string_view kOpenFailed = "copied state could not be opened with this computer's encryption hardware";
constexpr std::string_view kNoMachine = "copied state has no machine identity";
constexpr std::string_view kBadMachine = "copied machine identity is invalid";
constexpr std::string_view kNoProfileKey = "the active profile cannot be identified";
constexpr std::string_view kProfileAbsent = "the active profile is absent from the copied state";
constexpr std::string_view kUndecodable = "the active profile cannot be decoded";
constexpr std::string_view kDiffers = "the saved profile differs from the inspected configuration";
constexpr std::string_view kIdentityMismatch = "saved node identity does not match the active device";
constexpr std::string_view kNotObject = "profile is not an object";
constexpr std::string_view kCannotSave = "cannot save copied profile";
constexpr std::string_view kCannotSetStart = "cannot set copied startup profile";

// Both entry names repeat constants private to prepare.cpp and must change together with them.
constexpr std::string_view kMachineEntry = "_machinekey";
constexpr std::string_view kStartEntry = "server-mode-start-key";

template <typename K>
K RandomKey() {
  std::array<uint8_t, 32> raw{};
  crypto::RandomBytes(raw);
  raw[0] |= 1;  // never the zero key
  return K::FromRaw(raw);
}

// Always yields an entry that has a value: V("") is an entry of zero bytes, while std::nullopt
// stands for one stored as null.
store::Value V(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

// Reads a null entry as empty text, as Prepare does.
std::string Text(const store::Value& v) { return v ? std::string(v->begin(), v->end()) : std::string(); }

// One registered computer: its machine key, its node identity and the
// preferences of its active profile.
struct Identity {
  // The keys are random for each new Identity, but a copy keeps them. Tests therefore copy id_
  // before editing, so that the edit is the sole difference from the matching snapshot.
  key::MachinePrivate machine = RandomKey<key::MachinePrivate>();
  key::NodePrivate node = RandomKey<key::NodePrivate>();
  std::string node_id = "nSTABLE7CNTRL";
  int64_t user_id = 4242;
  // Serves as the name of the profile's entry and, after a writing run, as the value of the start
  // entry.
  std::string profile_key = "profile-9f2c";
  // Raw JSON placed as "AttestationKey" inside "Config"; none when unset.
  std::optional<std::string> attestation_member;
  // Has no identity and no unattended mode, like the form PrefsHash reduces a saved profile to.
  ipn::Prefs prefs = [] {
    ipn::Prefs p;
    p.ControlURL = "https://control.example.com";
    p.RouteAll = true;
    p.CorpDNS = true;
    p.WantRunning = true;
    p.Hostname = "desk<7>";
    p.NoStatefulFiltering = opt::Bool::True();
    p.NetfilterMode = preftype::NetfilterMode::kOn;
    return p;
  }();

  // Holds the three values Prepare compares with the snapshot: node key, node id and user id. The
  // login name is not compared.
  persist::Persist Saved() const {
    persist::Persist id;
    id.PrivateNodeKey = node;
    id.NodeID = tailcfg::StableNodeID(node_id);
    id.UserProfile.ID = tailcfg::UserID(user_id);
    id.UserProfile.LoginName = "user@example.com";
    return id;
  }

  // The saved profile as the source service stores it.
  std::string ProfileJSON() const {
    ipn::Prefs saved = prefs;
    saved.Persist = Saved();
    std::string out = json::Marshal(saved).value_or(std::string());
    if (attestation_member) {
      constexpr std::string_view kConfig = R"("Config":{)";
      // The member goes in as text, right after the opening brace of "Config", so that any raw
      // JSON can be stored, null included. With null stored, "Config":{"X":1} becomes
      // "Config":{"AttestationKey":null,"X":1}; the added comma relies on another member
      // following.
      out.insert(out.find(kConfig) + kConfig.size(), R"("AttestationKey":)" + *attestation_member + ",");
    }
    return out;
  }

  // A snapshot that passes each check against State(). Prepare reads the control URL, profile key,
  // device id, node key, network id and settings hash; the other members have no effect on its
  // result.
  Snapshot Matching() const {
    Snapshot s;
    s.State = "Running";
    s.Online = true;
    s.ControlURL = prefs.ControlURL;
    s.ProfileKey = profile_key;
    // The device id is the textual node id. The number in NodeID below is a separate value that
    // Prepare does not look at.
    s.DeviceID = node_id;
    s.NodeID = 77;
    s.NodeKey = node.Public().String();
    s.NetworkID = static_cast<uint64_t>(user_id);
    s.Hostname = "desk";
    // Taken from the settings without an identity, yet it equals the hash of the saved profile
    // because PrefsHash leaves the identity out.
    s.PrefsHash = PrefsHash(prefs);
    s.Unattended = false;
    return s;
  }

  // The smallest state a registered device can be prepared from: the machine key's private text
  // and the saved profile.
  Entries State() const {
    return {{std::string(kMachineEntry), V(machine.MarshalText())}, {profile_key, V(ProfileJSON())}};
  }
};

// What a caller can see of a file: its bytes, and which file object it is
// with its modification time (a replacement, even by the same bytes, shows).
struct FileFingerprint {
  std::string content;
  FileIdentity identity;

  // Uses EXPECT because the ASSERT macros cannot leave a function that returns a value. A failed
  // read is reported and leaves that part of the fingerprint empty.
  static FileFingerprint Of(const std::string& path) {
    FileFingerprint f;
    auto bytes = base::ReadFile(path);
    EXPECT_TRUE(bytes.has_value()) << path;
    if (bytes) f.content.assign(bytes->begin(), bytes->end());
    auto identity = IdentityOf(path);
    EXPECT_TRUE(identity.has_value()) << identity.error().Message();
    if (identity) f.identity = *identity;
    return f;
  }
};

void ExpectUnchanged(const FileFingerprint& before, const std::string& path) {
  FileFingerprint after = FileFingerprint::Of(path);
  EXPECT_EQ(after.content, before.content);
  // Device and file number tell a replaced file from the old one; the modification time also
  // catches one rewritten in place with equal bytes.
  EXPECT_EQ(after.identity.device, before.identity.device);
  EXPECT_EQ(after.identity.file, before.identity.file);
  EXPECT_EQ(after.identity.modified, before.identity.modified);
}

// An empty `error` means success is expected. The prepared values are checked either way, since
// Prepare reports what it found before failing; `machine_key` is empty when the failure comes
// before that key is read.
void ExpectPrepared(const PrepareOutcome& got, std::string_view error, bool encrypted, bool attestation,
                    const std::string& machine_key) {
  if (error.empty()) {
    // The streamed part runs only when the check fails, that is, when there is an error to read.
    EXPECT_FALSE(got.error.has_value()) << got.error->Message();
  } else {
    // A failure here ends this helper, not the calling test, so a caller that reads the error
    // afterwards must check it again.
    ASSERT_TRUE(got.error.has_value());
    // Only the message is printed; a cause may carry the reason behind it.
    EXPECT_EQ(got.error->Message(), error);
  }
  EXPECT_EQ(got.prepared.Encrypted, encrypted);
  EXPECT_EQ(got.prepared.HardwareAttestation, attestation);
  EXPECT_EQ(got.prepared.MachineKey, machine_key);
}

// Each test gets its own directory and its own Identity with new keys.
class PrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fault set by an earlier test, such as the failing write at the end of
    // FailedWritesReportWhichWriteFailed, would otherwise still apply here.
    fakes::ResetSealed();
    auto dir = ::harness::ScratchDir::Create("prepare");
    ASSERT_TRUE(dir.has_value()) << dir.error().Message();
    // The directory is held in an optional because it is made here, where a failure can stop the
    // test, and not when the fixture is constructed.
    dir_.emplace(std::move(*dir));
  }

  // Calls with the default name give the same path, so the cases of a loop take turns on one file.
  // The path is neither of the two known state files, so Prepare works on it without a lock.
  std::string Write(std::string_view content, std::string_view name = "server-state.conf") {
    auto path = dir_->WriteFile(name, content);
    EXPECT_TRUE(path.has_value());
    return path.value_or(std::string());
  }
  std::string WritePlain(const Entries& entries) { return Write(fakes::PlainFileText(entries)); }

  // Prepare reports the public half of the machine key, while the state holds the private one.
  std::string MachineKeyText() const { return id_.machine.Public().String(); }

  Identity id_;
  std::optional<::harness::ScratchDir> dir_;
};

TEST_F(PrepareTest, MissingFileIsUnreadable) {
  Snapshot s = id_.Matching();
  for (bool writing : {false, true}) {
    SCOPED_TRACE(writing);
    ExpectPrepared(Prepare(dir_->Join("absent.conf"), writing, s), kUnreadable, false, false, "");
    // A writing run must not create the state it was asked to prepare.
    EXPECT_FALSE(fs::exists(dir_->Join("absent.conf")));
  }
}

TEST_F(PrepareTest, ADirectoryIsUnreadable) {
  fs::create_directory(dir_->Join("state-dir"));
  ExpectPrepared(Prepare(dir_->Join("state-dir"), false, id_.Matching()), kUnreadable, false, false, "");
}

TEST_F(PrepareTest, ContentThatIsNoObjectWithMembersIsInvalid) {
  // "{}" is an object but has no members; "{} {}" and "{}x" begin with a whole object and fail for
  // what follows it.
  const char* contents[] = {"{}", "null", "", " ", "[1]", R"("text")", "{} {}", R"({"_machinekey":)", "{}x"};
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    std::string path = Write(content);
    FileFingerprint before = FileFingerprint::Of(path);
    // Run in writing mode on purpose: the content is rejected before the store is opened, so not
    // even a writing run touches the file.
    ExpectPrepared(Prepare(path, true, id_.Matching()), kInvalid, false, false, "");
    ExpectUnchanged(before, path);
  }
}

TEST_F(PrepareTest, PlainFileTheStoreCannotReadFailsToOpen) {
  // Both are objects with a member, so they pass the first check. The store then refuses them,
  // because an entry must be a base64 string or null.
  for (const char* content : {R"({"_machinekey":5})", R"({"_machinekey":"not base64!"})"}) {
    SCOPED_TRACE(content);
    ExpectPrepared(Prepare(Write(content), false, id_.Matching()), kOpenFailed, false, false, "");
  }
}

TEST_F(PrepareTest, MissingMachineKeyEntry) {
  Entries state = id_.State();
  // The profile is still there and would match, but the machine key is read first and its absence
  // ends the run.
  state.erase(std::string(kMachineEntry));
  ExpectPrepared(Prepare(WritePlain(state), false, id_.Matching()), kNoMachine, false, false, "");
}

TEST_F(PrepareTest, UnusableMachineKeyEntry) {
  // In these cases the entry exists, so the error is an invalid key and not a missing one. That
  // holds for the null entry too, which is read as empty text. The zero key has the right form and
  // is refused by its own check.
  const std::vector<std::pair<std::string, store::Value>> cases = {
      {"zero key", V("privkey:" + std::string(64, '0'))},
      {"no prefix", V(std::string(64, '1'))},
      {"public key text", V(id_.machine.Public().String())},
      {"short", V("privkey:0123")},
      {"bad digit", V("privkey:" + std::string(63, '1') + "g")},
      {"empty", V("")},
      {"null entry", std::nullopt},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    Entries state = id_.State();
    state[std::string(kMachineEntry)] = value;
    ExpectPrepared(Prepare(WritePlain(state), false, id_.Matching()), kBadMachine, false, false, "");
  }
}

TEST_F(PrepareTest, NodePrivateTextServesAsMachineKey) {
  // Both private key types share the "privkey:" text form.
  Entries state = id_.State();
  // The text form does not tell the two kinds of key apart, so Prepare accepts this one and
  // reports the public key derived from it as a machine key.
  state[std::string(kMachineEntry)] = V(id_.node.MarshalText());
  key::MachinePrivate as_machine;
  ASSERT_TRUE(as_machine.UnmarshalText(id_.node.MarshalText()).has_value());
  ExpectPrepared(Prepare(WritePlain(state), false, id_.Matching()), "", false, false, as_machine.Public().String());
}

TEST_F(PrepareTest, NeverRegisteredSourceSucceedsWithTheMachineKeyOnly) {
  // With neither a device id nor a profile key, Prepare returns right after the machine key. A
  // writing run therefore has no profile to change and leaves the file as it is.
  Snapshot unregistered;
  unregistered.State = "NeedsLogin";
  // Only the machine key is needed; nothing else in the file is looked at.
  Entries state = {{std::string(kMachineEntry), V(id_.machine.MarshalText())}, {"other", V("[not json")}};
  std::string path = WritePlain(state);
  FileFingerprint before = FileFingerprint::Of(path);
  for (bool writing : {false, true}) {
    SCOPED_TRACE(writing);
    ExpectPrepared(Prepare(path, writing, unregistered), "", false, false, MachineKeyText());
    ExpectUnchanged(before, path);
  }
}

TEST_F(PrepareTest, DeviceWithoutProfileKeyCannotBeIdentified) {
  Snapshot s = id_.Matching();
  // A device id without a profile key is an error, whereas both empty would be a success. The
  // machine key was established before this check and is still reported.
  s.ProfileKey.clear();
  ExpectPrepared(Prepare(WritePlain(id_.State()), true, s), kNoProfileKey, false, false, MachineKeyText());
}

TEST_F(PrepareTest, ProfileEntryMissing) {
  Snapshot s = id_.Matching();
  // The state holds "profile-9f2c", so a lookup of this name finds nothing; Prepare does not fall
  // back to another profile.
  s.ProfileKey = "profile-other";
  ExpectPrepared(Prepare(WritePlain(id_.State()), false, s), kProfileAbsent, false, false, MachineKeyText());
}

TEST_F(PrepareTest, ProfileThatCannotBeDecoded) {
  // One bad value anywhere in the record, even inside "Config", fails the whole decoding. The last
  // two entries exist but read as empty text, which is no JSON, so they count as undecodable and
  // not as absent.
  const std::vector<std::pair<std::string, store::Value>> cases = {
      {"not JSON", V("{\"ControlURL\":")},
      {"array", V("[]")},
      {"wrong type", V(R"({"WantRunning":"yes"})")},
      {"optional boolean as string", V(R"({"Sync":"true"})")},
      {"bad node key", V(R"({"Config":{"PrivateNodeKey":"privkey:12"}})")},
      {"trailing value", V(R"({} {})")},
      {"empty", V("")},
      {"null entry", std::nullopt},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    Entries state = id_.State();
    state[id_.profile_key] = value;
    ExpectPrepared(Prepare(WritePlain(state), false, id_.Matching()), kUndecodable, false, false, MachineKeyText());
  }
}

TEST_F(PrepareTest, SavedProfileMustMatchTheInspectedSettings) {
  struct Case {
    const char* name;
    void (*edit)(Identity&, Snapshot&);
    std::string_view error;
  };
  // The trailing slash alters the snapshot's URL but not its hash, so the direct comparison of
  // URLs is what catches it. The upper-case hash fails because the comparison is exact. The
  // unattended profile passes, since PrefsHash ignores that setting.
  const Case cases[] = {
      {"other control URL", [](Identity& i, Snapshot&) { i.prefs.ControlURL = "https://control.other.com"; }, kDiffers},
      {"control URL with a trailing slash in the snapshot", [](Identity&, Snapshot& s) { s.ControlURL += "/"; },
       kDiffers},
      {"other host name", [](Identity& i, Snapshot&) { i.prefs.Hostname = "desk-8"; }, kDiffers},
      {"tags empty instead of absent", [](Identity& i, Snapshot&) { i.prefs.AdvertiseTags.emplace(); }, kDiffers},
      {"hash in upper case",
       [](Identity&, Snapshot& s) {
         for (char& c : s.PrefsHash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       kDiffers},
      {"saved unattended", [](Identity& i, Snapshot&) { i.prefs.ForceDaemon = true; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Identity saved = id_;
    // Taken from the untouched id_, so an edit to `saved` shows up as a difference between the
    // file and the snapshot.
    Snapshot s = id_.Matching();
    c.edit(saved, s);
    ExpectPrepared(Prepare(WritePlain(saved.State()), false, s), c.error, false, false, MachineKeyText());
  }
}

TEST_F(PrepareTest, SavedIdentityMustBeTheActiveDevice) {
  struct Case {
    const char* name;
    void (*edit)(Identity&, Snapshot&);
  };
  // These edits leave the settings alone, and the hash does not cover the identity, so each case
  // gets past the settings check and fails on the identity itself. The zero key is refused before
  // its public half is asked for.
  const Case cases[] = {
      {"node id", [](Identity& i, Snapshot&) { i.node_id = "nSTABLE8CNTRL"; }},
      {"node id letter case", [](Identity& i, Snapshot&) { i.node_id = "nstable7cntrl"; }},
      {"user id", [](Identity& i, Snapshot&) { i.user_id = 4243; }},
      {"network id of a negative user id",
       [](Identity& i, Snapshot& s) {
         // As an unsigned 64-bit number -1 is 18446744073709551615, so a network id of 1 must not
         // match it.
         i.user_id = -1;
         s.NetworkID = 1;
       }},
      {"node key of another node",
       [](Identity&, Snapshot& s) { s.NodeKey = RandomKey<key::NodePrivate>().Public().String(); }},
      {"node key missing from the snapshot", [](Identity&, Snapshot& s) { s.NodeKey.clear(); }},
      {"zero private node key", [](Identity& i, Snapshot&) { i.node = key::NodePrivate(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Identity saved = id_;
    Snapshot s = id_.Matching();
    c.edit(saved, s);
    ExpectPrepared(Prepare(WritePlain(saved.State()), false, s), kIdentityMismatch, false, false, MachineKeyText());
  }
}

TEST_F(PrepareTest, NetworkIDCarriesTheUserIDBitForBit) {
  Identity saved = id_;
  saved.user_id = -2;
  Snapshot s = saved.Matching();
  // The conversion to unsigned adds 2^64 to a negative id: 18446744073709551616 - 2 gives this
  // number.
  EXPECT_EQ(s.NetworkID, 18446744073709551614ull);
  ExpectPrepared(Prepare(WritePlain(saved.State()), false, s), "", false, false, MachineKeyText());
}

TEST_F(PrepareTest, ProfileWithoutPersistedIdentity) {
  // "Config": null removes the identity; a missing "Config" leaves an empty one.
  std::string null_config = json::Marshal(id_.prefs).value_or("");
  std::string no_config = null_config;
  // The text removed is 14 characters long and includes the comma before "Config", so the rest is
  // still valid JSON.
  no_config.replace(no_config.find(R"(,"Config":null)"), 14, "");
  // The two forms take different ways to the same error: null leaves no identity at all, while the
  // missing member leaves the empty one set up before decoding, whose node id does not match.
  for (const std::string& profile : {null_config, no_config}) {
    SCOPED_TRACE(profile);
    Entries state = id_.State();
    state[id_.profile_key] = V(profile);
    ExpectPrepared(Prepare(WritePlain(state), false, id_.Matching()), kIdentityMismatch, false, false,
                   MachineKeyText());
    // Without a device the identity is not looked at.
    Snapshot s = id_.Matching();
    s.DeviceID.clear();
    ExpectPrepared(Prepare(WritePlain(state), false, s), "", false, false, MachineKeyText());
  }
}

TEST_F(PrepareTest, ValidationSucceedsAndNeverChangesTheFile) {
  std::string path = WritePlain(id_.State());
  FileFingerprint before = FileFingerprint::Of(path);
  Snapshot s = id_.Matching();
  ExpectPrepared(Prepare(path, false, s), "", false, false, MachineKeyText());
  ExpectUnchanged(before, path);
  // Looks beside the state file as well, which the fingerprint does not cover.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(PrepareTest, ValidationNeverChangesTheFileOnFailureEither) {
  Snapshot s = id_.Matching();
  // Prepare does not compare this host name; the hash on the next line is what makes the run fail.
  s.Hostname = "ignored";
  s.PrefsHash = std::string(64, '0');
  std::string path = WritePlain(id_.State());
  FileFingerprint before = FileFingerprint::Of(path);
  ExpectPrepared(Prepare(path, false, s), kDiffers, false, false, MachineKeyText());
  ExpectUnchanged(before, path);
}

TEST_F(PrepareTest, AttestationKeyIsReportedOnlyWhenPresentAndNotZero) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool device;
    bool want;
  };
  // The zero key is present but reports itself zero, so it does not count. In the last case a
  // usable key is stored, but without a device id the identity is skipped and the result stays
  // false.
  const Case cases[] = {
      {"present key", fakes::AttestationKeyJSON("ak-1"), true, true},
      {"zero key", fakes::AttestationKeyJSON(""), true, false},
      {"null key", "null", true, false},
      {"no key", std::nullopt, true, false},
      {"present key without a device", fakes::AttestationKeyJSON("ak-1"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Identity saved = id_;
    saved.attestation_member = c.stored;
    Snapshot s = id_.Matching();
    if (!c.device) s.DeviceID.clear();
    ExpectPrepared(Prepare(WritePlain(saved.State()), false, s), "", false, c.want, MachineKeyText());
  }
}

TEST_F(PrepareTest, WritingMakesTheProfileUnattendedAndNamesItToStart) {
  // "ForceDaemon": false as a member, plus members no record knows, spaced out.
  std::string profile = id_.ProfileJSON();
  ASSERT_EQ(profile.back(), '}');
  // Takes off the closing brace so that members can be appended as text. "ForceDaemon" is not
  // repeated by this, because a record leaves it out when it is false.
  profile.pop_back();
  profile += R"(, "ForceDaemon" : false, "FutureSetting" : { "note" : "a < b & c > d", "list" : [ 1 , 2 ] } })";
  Entries state = id_.State();
  state[id_.profile_key] = V(profile);
  state["unrelated"] = V("kept");
  std::string path = WritePlain(state);

  ExpectPrepared(Prepare(path, true, id_.Matching()), "", false, false, MachineKeyText());

  auto after = fakes::ReadPlainFile(path);
  ASSERT_TRUE(after.has_value()) << after.error().Message();
  EXPECT_EQ(Text(after->at(std::string(kStartEntry))), id_.profile_key);
  EXPECT_EQ(Text(after->at(std::string(kMachineEntry))), id_.machine.MarshalText());
  EXPECT_EQ(Text(after->at("unrelated")), "kept");
  // The three entries written above plus the new start entry.
  EXPECT_EQ(after->size(), 4u);

  std::string written = Text(after->at(id_.profile_key));
  auto members = ParseRawObject(written);
  ASSERT_TRUE(members.has_value()) << written;
  EXPECT_EQ(members->at("ForceDaemon"), "true");
  // The unknown member survives because the rewrite works on raw members and not on decoded
  // preferences. Its spacing goes and the characters <, & and > are escaped.
  EXPECT_EQ(members->at("FutureSetting"), R"({"note":"a \u003c b \u0026 c \u003e d","list":[1,2]})");
  // Compact, with members in byte order.
  EXPECT_EQ(EncodeRawObject(*members).value_or(""), written);
  // The source form has "ControlURL" first and "Config" last. Byte order swaps them, since they
  // first differ at the fourth letter, where "f" comes before "t".
  EXPECT_LT(written.find(R"("Config")"), written.find(R"("ControlURL")"));

  // The rewritten file validates, and a second preparation rewrites nothing.
  ExpectPrepared(Prepare(path, false, id_.Matching()), "", false, false, MachineKeyText());
  // Taken after the first preparation, so it records the file in its unattended form. Saving the
  // same two entries again must not replace the file or touch its time.
  FileFingerprint before = FileFingerprint::Of(path);
  ExpectPrepared(Prepare(path, true, id_.Matching()), "", false, false, MachineKeyText());
  ExpectUnchanged(before, path);
}

TEST_F(PrepareTest, WritingProducesExactBytes) {
  Snapshot s;
  s.ProfileKey = "p1";
  // The hash of empty preferences fits the profile below, because its control URL is empty, its
  // unattended mode is ignored and its other members are unknown to the record.
  s.PrefsHash = PrefsHash(ipn::Prefs{});
  Entries state = {{std::string(kMachineEntry), V(id_.machine.MarshalText())},
                   {"p1", V("{ \"Zeta\": \"x<y\", \"ControlURL\": \"\", \"Alpha\": [ 1, {\"b\" : null} ], "
                            "\"ForceDaemon\": false }")}};
  std::string path = WritePlain(state);
  ExpectPrepared(Prepare(path, true, s), "", false, false, MachineKeyText());
  auto after = fakes::ReadPlainFile(path);
  ASSERT_TRUE(after.has_value());
  // Shows the whole rewrite at once: members sorted, spaces gone, "<" escaped, and "ForceDaemon"
  // turned from false to true while the nested null is kept.
  EXPECT_EQ(Text(after->at("p1")), R"({"Alpha":[1,{"b":null}],"ControlURL":"","ForceDaemon":true,"Zeta":"x\u003cy"})");
  EXPECT_EQ(Text(after->at(std::string(kStartEntry))), "p1");
}

TEST_F(PrepareTest, WritingNeedsAnObjectProfile) {
  Snapshot s;
  s.ProfileKey = "p1";
  s.PrefsHash = PrefsHash(ipn::Prefs{});
  Entries state = {{std::string(kMachineEntry), V(id_.machine.MarshalText())}, {"p1", V("null")}};
  std::string path = WritePlain(state);
  FileFingerprint before = FileFingerprint::Of(path);
  // A null profile decodes as the empty preferences and so validates.
  ExpectPrepared(Prepare(path, false, s), "", false, false, MachineKeyText());
  // The profile is parsed as an object before the first write, so the failure leaves neither a
  // changed profile nor a start entry.
  ExpectPrepared(Prepare(path, true, s), kNotObject, false, false, MachineKeyText());
  ExpectUnchanged(before, path);
}

TEST_F(PrepareTest, ProfileKeyWithoutDeviceSkipsTheIdentityButStillWrites) {
  Identity saved = id_;
  // This id does not match the snapshot and would fail the run if a device id were given. The
  // attestation key added below goes unreported for the same reason.
  saved.node_id = "nSOMEONEELSE";
  saved.attestation_member = fakes::AttestationKeyJSON("ak-2");
  Snapshot s = id_.Matching();
  s.DeviceID.clear();
  std::string path = WritePlain(saved.State());
  ExpectPrepared(Prepare(path, true, s), "", false, false, MachineKeyText());
  auto after = fakes::ReadPlainFile(path);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(Text(after->at(std::string(kStartEntry))), id_.profile_key);
}

// Sealed files, opened through the stand-in for this computer's TPM.

TEST_F(PrepareTest, SealedFileValidatesAsEncrypted) {
  Identity saved = id_;
  saved.attestation_member = fakes::AttestationKeyJSON("ak-3");
  std::string path = Write(fakes::SealedFileText(saved.State()));
  FileFingerprint before = FileFingerprint::Of(path);
  ExpectPrepared(Prepare(path, false, id_.Matching()), "", true, true, MachineKeyText());
  ExpectUnchanged(before, path);
  // One open for the whole run, with the prefix that selects the sealed store put before the path.
  EXPECT_EQ(fakes::sealedOpens(), std::vector<std::string>{"tpmseal:" + path});
}

TEST_F(PrepareTest, SealedFileOfAnotherComputerFailsToOpen) {
  std::string path = Write(fakes::SealedFileText(id_.State(), "another-computer"));
  for (bool writing : {false, true}) {
    SCOPED_TRACE(writing);
    // Encrypted is true although opening failed, because it is decided from the file's member
    // names beforehand. No machine key could be read.
    ExpectPrepared(Prepare(path, writing, id_.Matching()), kOpenFailed, true, false, "");
  }
}

TEST_F(PrepareTest, SealedDecisionNeedsAllThreeMembers) {
  // Only two of the three: a plain file whose entries happen to be named so.
  Entries state = id_.State();
  state["key"] = V("k");
  state["nonce"] = V("n");
  ExpectPrepared(Prepare(WritePlain(state), false, id_.Matching()), "", false, false, MachineKeyText());
  // The plain result alone could hide an attempt with the sealed store, so the record of opens is
  // checked too.
  EXPECT_TRUE(fakes::sealedOpens().empty());
}

TEST_F(PrepareTest, ValidationDoesNotConvertASealedLookingFileWithFurtherMembers) {
  // "key", "nonce", "data" and more: the store would convert it to the sealed
  // form on opening, which validation must not do.
  Entries state = id_.State();
  state["key"] = V("k");
  state["nonce"] = V("n");
  state["data"] = V("d");
  std::string path = WritePlain(state);
  FileFingerprint before = FileFingerprint::Of(path);
  // The file has five members, the two entries of the state and these three, where the sealed form
  // has exactly three. It is reported as encrypted but turned away before the store sees it.
  ExpectPrepared(Prepare(path, false, id_.Matching()), kOpenFailed, true, false, "");
  ExpectUnchanged(before, path);
  EXPECT_TRUE(fakes::sealedOpens().empty());
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(PrepareTest, WritingConvertsASealedLookingFileWithFurtherMembers) {
  Entries state = id_.State();
  state["key"] = V("k");
  state["nonce"] = V("n");
  state["data"] = V("d");
  std::string path = WritePlain(state);
  // The same five-member file as in the validation test, but here the conversion on opening is
  // allowed.
  ExpectPrepared(Prepare(path, true, id_.Matching()), "", true, false, MachineKeyText());
  auto sealed = fakes::ReadSealedFile(path);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Message();
  // This is the former plain entry, now held inside the sealed contents; it is not the outer
  // "data" member that carries them.
  EXPECT_EQ(Text(sealed->at("data")), "d");
  EXPECT_EQ(Text(sealed->at(std::string(kStartEntry))), id_.profile_key);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(PrepareTest, WritingKeepsASealedFileSealed) {
  std::string path = Write(fakes::SealedFileText(id_.State()));
  ExpectPrepared(Prepare(path, true, id_.Matching()), "", true, false, MachineKeyText());
  // Reading the result as a sealed file also shows that the writes did not turn it into a plain
  // one.
  auto sealed = fakes::ReadSealedFile(path);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Message();
  EXPECT_EQ(Text(sealed->at(std::string(kStartEntry))), id_.profile_key);
  auto members = ParseRawObject(Text(sealed->at(id_.profile_key)));
  ASSERT_TRUE(members.has_value());
  EXPECT_EQ(members->at("ForceDaemon"), "true");
}

TEST_F(PrepareTest, FailedWritesReportWhichWriteFailed) {
  struct Case {
    std::string failing_entry;
    std::string_view error;
    // The profile is saved before the start entry, so a failure of the second write leaves the
    // profile already unattended.
    bool profile_written;
  };
  const Case cases[] = {
      {id_.profile_key, kCannotSave, false},
      {std::string(kStartEntry), kCannotSetStart, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing_entry);
    Identity saved = id_;
    saved.attestation_member = fakes::AttestationKeyJSON("ak-4");
    std::string path = Write(fakes::SealedFileText(saved.State()));
    // Set after the file is written, so the fault meets the writes made by Prepare.
    fakes::sealedFaults().fail_writes_of = c.failing_entry;
    PrepareOutcome outcome = Prepare(path, true, id_.Matching());
    // Encryption and attestation were established before the first write, so both are still
    // reported with the error.
    ExpectPrepared(outcome, c.error, true, true, MachineKeyText());
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(outcome.error->Is(fakes::kWriteRefused)) << "the write's failure is not kept as the cause";
    auto sealed = fakes::ReadSealedFile(path);
    ASSERT_TRUE(sealed.has_value());
    // Holds in both cases: the start entry is either not reached or is itself the write that
    // fails.
    EXPECT_FALSE(sealed->contains(std::string(kStartEntry)));
    auto members = ParseRawObject(Text(sealed->at(id_.profile_key)));
    ASSERT_TRUE(members.has_value());
    // The member is left out of a profile that is not unattended, so its presence alone tells
    // whether the first write took effect.
    EXPECT_EQ(members->contains("ForceDaemon"), c.profile_written);
  }
}

using ::harness::ScopedEnv;

TEST(StateFilesTest, AreNamedUnderProgramData) {
  auto dir = ::harness::ScratchDir::Create("programdata");
  ASSERT_TRUE(dir.has_value());
  const std::string root = dir->path();
  // Must be in place before the four names are asked for, since they are expected under this
  // directory.
  ScopedEnv env("ProgramData", root);
  const std::string product = ProductStateFile();
  const std::string tailscale = TailscaleStateFile();
  // Makes sure there is a character after the root before the next line reads it.
  ASSERT_GT(product.size(), root.size());
  // Takes the separator from the result, so the expected names hold with either kind of slash.
  const char sep = product[root.size()];
  EXPECT_TRUE(sep == '/' || sep == '\\') << product;
  const std::string s(1, sep);
  EXPECT_EQ(product, root + s + "Lumenfield" + s + "Tessel" + s + "server-state.conf");
  EXPECT_EQ(tailscale, root + s + "Tailscale" + s + "server-state.conf");
  // Both locks lie in the product's own directory, none in the Tailscale service's.
  EXPECT_EQ(ProductStateLock(), root + s + "Lumenfield" + s + "Tessel" + s + "server-state.conf.lock");
  // Both locks share one directory, so this one needs its own file name; otherwise the two state
  // files would be locked as one.
  EXPECT_EQ(TailscaleStateLock(), root + s + "Lumenfield" + s + "Tessel" + s + "tailscale-server-state.conf.lock");
}

}  // namespace
}  // namespace migration
