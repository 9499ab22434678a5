// tessel-migrate, the real program, on sealed state files and stored
// attestation keys: with this computer's TPM (the main simulator), with
// another computer's, and with none. On Windows the runs named "tbs:..." go
// through the test TPM Base Services library, from the test build and from
// the release build, which knows no other way to a TPM.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/encoding.h"
#include "base/file.h"
#include "feature/tpm/attestation.h"
#include "feature/tpm/sealed_file.h"
#include "feature/tpm/store.h"
#include "feature/tpm/tpm.h"
#include "harness/env.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "harness/scratch_dir.h"
#include "harness/swtpm.h"
#include "internal/migration/migration.h"
#include "ipn/prefs.h"
#include "json/json.h"
#include "json/reader.h"
#include "types/key/machine.h"
#include "types/key/node.h"
#include "types/persist/persist.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kMigrateLimit = std::chrono::seconds(60);

std::array<uint8_t, 32> Pattern(uint8_t first) {
  std::array<uint8_t, 32> b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

const key::MachinePrivate kMachine = key::MachinePrivate::FromRaw(Pattern(0x21));
const key::NodePrivate kNode = key::NodePrivate::FromRaw(Pattern(0x41));
const std::string kControlURL = "https://control.example.com";
const std::string kProfileKey = "profile-sealed";
const std::string kDeviceID = "nSealed7";
constexpr int64_t kUserID = 7007;

const std::string kOpenFailed =
    "{\"error\":\"copied state could not be opened with this computer's encryption hardware\"}\n";
const std::vector<std::string> kStateFileCommands = {"validate-source-state", "prepare-state",
                                                     "prepare-rollback-state"};

ipn::Prefs IdentityPrefs() {
  ipn::Prefs p;
  p.ControlURL = kControlURL;
  p.WantRunning = true;
  return p;
}

// The saved profile: the identity's preferences and node, and the given
// attestation key (or none).
std::string ProfileEntry(std::shared_ptr<key::HardwareAttestationKey> attestation) {
  ipn::Prefs prefs = IdentityPrefs();
  persist::Persist p;
  p.PrivateNodeKey = kNode;
  p.NodeID = tailcfg::StableNodeID(kDeviceID);
  p.UserProfile.ID = tailcfg::UserID(kUserID);
  p.AttestationKey = std::move(attestation);
  prefs.Persist = std::move(p);
  auto text = json::Marshal(prefs);
  EXPECT_TRUE(text.has_value()) << text.error().Message();
  return text.value_or("");
}

std::string SnapshotDoc() {
  migration::Snapshot s;
  s.State = "Running";
  s.Online = true;
  s.ControlURL = kControlURL;
  s.ProfileKey = kProfileKey;
  s.DeviceID = kDeviceID;
  s.NodeID = 7;
  s.NodeKey = kNode.Public().String();
  s.NetworkID = kUserID;
  s.PrefsHash = migration::PrefsHash(IdentityPrefs());
  s.Unattended = true;
  auto doc = json::Marshal(s);
  EXPECT_TRUE(doc.has_value());
  return doc.value_or("") + "\n";
}

std::string PreparedDoc(bool encrypted, bool attested) {
  return std::string(R"({"encrypted":)") + (encrypted ? "true" : "false") + R"(,"hardware_attestation":)" +
         (attested ? "true" : "false") + R"(,"machine_key":")" + kMachine.Public().String() + "\"}\n";
}

std::optional<std::string> FileText(const std::string& path) {
  auto bytes = base::ReadFile(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::string Text(const store::Value& v) { return v ? std::string(v->begin(), v->end()) : "(absent)"; }

// The member names of a JSON object.
std::vector<std::string> MemberNames(const std::string& text) {
  std::vector<std::string> names;
  json::Reader r(text);
  std::string_view key;
  if (r.BeginObject()) {
    while (r.NextMember(key)) {
      names.emplace_back(key);
      r.SkipValue();
    }
  }
  EXPECT_TRUE(r.ok() && r.Finish()) << text;
  return names;
}

// A member's raw value inside a JSON object, or "" when it is absent.
std::string RawMember(const std::string& text, std::string_view name) {
  json::Reader r(text);
  std::string_view key;
  if (r.BeginObject()) {
    while (r.NextMember(key)) {
      std::string_view raw = r.SkipValue();
      if (key == name) return std::string(raw);
    }
  }
  return "";
}

// The builds of tessel-migrate a test runs: "test_build", and on Windows
// "release_build" (the windows-release preset's, run through TBS only).
std::vector<std::string> Builds() {
  std::vector<std::string> builds = {"test_build"};
  if (!std::string(TESSEL_RELEASE_MIGRATE).empty()) builds.push_back("release_build");
  return builds;
}

class SealedMigrationTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto sims = ::harness::FixtureSimulators();
    ASSERT_TRUE(sims.has_value()) << sims.error().Message();
    sims_ = *sims;
    // What an earlier process left is its failure, reported here.
    auto leftovers = ::harness::FlushLeftovers(sims_);
    ASSERT_TRUE(leftovers.has_value()) << leftovers.error().Message();
    if (!leftovers->empty()) std::cerr << "flushed what an earlier test process left loaded: " << *leftovers << "\n";
    tpm_.emplace(sims_.main);
    auto dir = ::harness::ScratchDir::Create("tessel-programdata");
    ASSERT_TRUE(dir.has_value()) << dir.error().Message();
    dir_.emplace(std::move(*dir));
    // Wine gives a Windows child this process's ProgramData, whatever the
    // host passes, so it is set here as well as for the child.
    programData_.emplace("ProgramData", dir_->path());
    auto records = ::harness::ScratchDir::Create("tessel-tbs-record");
    ASSERT_TRUE(records.has_value()) << records.error().Message();
    records_.emplace(std::move(*records));
    record_.emplace(records_->path());
  }

  void TearDown() override {
    for (const auto* sim : {&sims_.main, &sims_.other}) {
      auto loaded = ::harness::ListLoaded(*sim);
      ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
      EXPECT_TRUE(loaded->empty()) << sim->name << ": " << loaded->ToString();
    }
  }

  // The build of tessel-migrate under test.
  std::string Program() const {
    if (GetParam() == "release_build") return harness::HostPath(TESSEL_RELEASE_MIGRATE);
    return harness::ProgramPath("tessel-migrate");
  }

  std::string TailscaleFile() const { return (fs::path(dir_->path()) / "Tailscale" / "server-state.conf").string(); }
  std::string ProductFile() const {
    return (fs::path(dir_->path()) / "Lumenfield" / "Tessel" / "server-state.conf").string();
  }
  std::string FileFor(const std::string& command) const {
    return command == "prepare-state" ? ProductFile() : TailscaleFile();
  }

  // Writes `entries` into a new sealed file at `path` through the store.
  void WriteSealed(const std::string& path, const std::map<std::string, std::string>& entries) {
    fs::create_directories(fs::path(path).parent_path());
    auto s = tpm::newStore(base::DiscardLog(), path);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    for (const auto& [k, v] : entries) {
      ASSERT_TRUE((*s)->WriteState(k, base::Bytes(v.begin(), v.end())).has_value());
    }
  }

  void WritePlain(const std::string& path, const std::map<std::string, std::string>& entries) {
    fs::create_directories(fs::path(path).parent_path());
    std::map<std::string, store::Value> values;
    for (const auto& [k, v] : entries) values[k] = base::Bytes(v.begin(), v.end());
    auto text = json::MarshalIndent(values);
    ASSERT_TRUE(text.has_value());
    ASSERT_TRUE(base::WriteFilePlain(path, base::AsBytes(*text), 0600).has_value());
  }

  // The entries of the sealed file at `path`, opened with this computer's TPM.
  std::map<std::string, std::string> SealedEntries(const std::string& path) {
    std::map<std::string, std::string> entries;
    auto s = tpm::newStore(base::DiscardLog(), path);
    EXPECT_TRUE(s.has_value()) << s.error().Message();
    if (!s) return entries;
    dynamic_cast<store::ExportableStore&>(**s).All([&](const store::StateKey& k, const store::Value& v) {
      entries[k] = Text(v);
      return true;
    });
    return entries;
  }

  // A profile that carries an attestation key made in this computer's TPM.
  std::string ProfileWithAttestationKey() {
    auto made = tpm::newAttestationKey();
    EXPECT_TRUE(made.has_value()) << made.error().Message();
    if (!made) return "";
    std::string profile = ProfileEntry(*made);
    EXPECT_TRUE((*made)->Close().has_value());
    EXPECT_NE(RawMember(RawMember(profile, "Config"), "AttestationKey"), "") << profile;
    return profile;
  }

  // Runs tessel-migrate (or the copy at `program`) with the snapshot and
  // checks its whole output. Through TBS, it also checks that the run left
  // nothing loaded for the library to flush, at a context's close or at the
  // run's end: a decoded attestation key is flushed when its profile is
  // dropped.
  void ExpectRun(const std::string& command, const std::string& out, std::string program = "") {
    if (program.empty()) program = Program();
    harness::ProcessOptions p;
    p.program = program;
    p.args = {command};
    p.env = {{"ProgramData", dir_->path()}};
    p.stdin_data = SnapshotDoc();
    auto run = harness::RunProgram(std::move(p), base::Deadline::After(kMigrateLimit));
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    EXPECT_EQ(run->out, out);
    EXPECT_EQ(run->exit_code, out.starts_with(R"({"error":)") ? 1 : 0);
    EXPECT_EQ(run->err, "");
    EXPECT_EQ(record_->Lines("close"), std::vector<std::string>{});
    EXPECT_EQ(record_->Lines("exit"), std::vector<std::string>{});
  }

  harness::Simulators sims_;
  std::optional<harness::ScopedTPM> tpm_;
  std::optional<harness::ScratchDir> dir_;
  std::optional<harness::ScopedEnv> programData_;
  std::optional<harness::ScratchDir> records_;
  std::optional<harness::FlushRecord> record_;
};

INSTANTIATE_TEST_SUITE_P(Programs, SealedMigrationTest, ::testing::ValuesIn(Builds()),
                         [](const auto& info) { return info.param; });

TEST_P(SealedMigrationTest, SealedCopyIsValidatedAndPreparedSealed) {
  const std::string profile = ProfileEntry(nullptr);
  WriteSealed(TailscaleFile(), {{"_machinekey", kMachine.MarshalText()}, {kProfileKey, profile}});
  const auto source = FileText(TailscaleFile());

  ExpectRun("validate-source-state", PreparedDoc(true, false));
  EXPECT_EQ(FileText(TailscaleFile()), source);

  // The installer's copy, prepared: still sealed, and it opens again.
  fs::create_directories(fs::path(ProductFile()).parent_path());
  fs::copy_file(TailscaleFile(), ProductFile());
  ExpectRun("prepare-state", PreparedDoc(true, false));
  EXPECT_EQ(FileText(TailscaleFile()), source);
  const auto prepared = FileText(ProductFile());
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(MemberNames(*prepared), (std::vector<std::string>{"key", "nonce", "data"}));
  EXPECT_EQ(prepared->find("ForceDaemon"), std::string::npos);
  // Byte for byte, the same on every platform and from every build: the
  // saved profile is written back with its members sorted and
  // "ForceDaemon":true among them, and the start key names it.
  const std::map<std::string, std::string> want = {
      {"_machinekey", kMachine.MarshalText()},
      {kProfileKey,
       R"({"AdvertiseRoutes":null,"AdvertiseServices":null,"AdvertiseTags":null,"AppConnector":{"Advertise":false},)"
       R"("AutoUpdate":{"Check":false,"Apply":null},"Config":{"PrivateNodeKey":"privkey:)"
       R"(4142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f60","OldPrivateNodeKey":"privkey:)"
       R"(0000000000000000000000000000000000000000000000000000000000000000","UserProfile":{"ID":7007,)"
       R"("LoginName":"","DisplayName":""},"NetworkLockKey":"nlpriv:)"
       R"(0000000000000000000000000000000000000000000000000000000000000000)"
       R"(0000000000000000000000000000000000000000000000000000000000000000","NodeID":"nSealed7"},)"
       R"("ControlURL":"https://control.example.com","CorpDNS":false,"DriveShares":null,)"
       R"("ExitNodeAllowLANAccess":false,"ExitNodeID":"","ExitNodeIP":"","ForceDaemon":true,"Hostname":"",)"
       R"("InternalExitNodePrior":"","LoggedOut":false,"NetfilterKind":"","NetfilterMode":0,"NoSNAT":false,)"
       R"("NotepadURLs":false,"PostureChecking":false,"RemoteConfig":false,"RouteAll":false,"RunSSH":false,)"
       R"("RunWebClient":false,"ShieldsUp":false,"Sync":null,"WantRunning":true})"},
      {"server-mode-start-key", kProfileKey}};
  EXPECT_EQ(SealedEntries(ProductFile()), want);
  EXPECT_EQ(RawMember(want.at(kProfileKey), "Config"), RawMember(profile, "Config"));

  // Preparing again finds the profile prepared and leaves the file alone.
  ExpectRun("prepare-state", PreparedDoc(true, false));
  EXPECT_EQ(FileText(ProductFile()), prepared);
}

TEST_P(SealedMigrationTest, LiveAttestationKeyIsReported) {
  const std::string profile = ProfileWithAttestationKey();
  ASSERT_FALSE(profile.empty());
  WriteSealed(TailscaleFile(), {{"_machinekey", kMachine.MarshalText()}, {kProfileKey, profile}});
  WritePlain(ProductFile(), {{"_machinekey", kMachine.MarshalText()}, {kProfileKey, profile}});
  const auto plain = FileText(ProductFile());

  ExpectRun("validate-source-state", PreparedDoc(true, true));
  ExpectRun("prepare-rollback-state", PreparedDoc(true, true));
  auto entries = SealedEntries(TailscaleFile());
  EXPECT_EQ(entries["server-mode-start-key"], kProfileKey);
  // The stored key is written back as it was read.
  EXPECT_EQ(RawMember(RawMember(entries[kProfileKey], "Config"), "AttestationKey"),
            RawMember(RawMember(profile, "Config"), "AttestationKey"));
  ExpectRun("validate-source-state", PreparedDoc(true, true));

  // A plain copy reports the key too, and stays plain.
  ExpectRun("prepare-state", PreparedDoc(false, true));
  const auto prepared = FileText(ProductFile());
  ASSERT_TRUE(prepared.has_value());
  EXPECT_NE(prepared, plain);
  EXPECT_EQ(MemberNames(*prepared), (std::vector<std::string>{"_machinekey", kProfileKey, "server-mode-start-key"}));
}

TEST_P(SealedMigrationTest, AnotherComputersSealedCopyDoesNotOpen) {
  {
    harness::ScopedTPM other(sims_.other);
    for (const std::string& command : kStateFileCommands) {
      WriteSealed(FileFor(command), {{"_machinekey", kMachine.MarshalText()}, {kProfileKey, ProfileEntry(nullptr)}});
    }
  }
  for (const std::string& command : kStateFileCommands) {
    SCOPED_TRACE(command);
    const auto before = FileText(FileFor(command));
    ExpectRun(command, kOpenFailed);
    EXPECT_EQ(FileText(FileFor(command)), before);
  }
}

// The program loads system DLLs by bare name: the crypto library's random
// source netapi32.dll, the TPM code tbs.dll. Planted beside the program under
// those names, they must not be the ones loaded: an elevated installer step
// would run them as administrator.
TEST_P(SealedMigrationTest, DLLPlantedBesideTheProgramIsNotLoaded) {
  const std::string planted = TESSEL_PLANTED_DLL;
  if (planted.empty()) GTEST_SKIP() << "the DLL search order is a Windows matter";
  auto folder = ::harness::ScratchDir::Create("tessel-planted");
  ASSERT_TRUE(folder.has_value()) << folder.error().Message();
  const fs::path copy = fs::path(folder->path()) / "tessel-migrate.exe";
  fs::copy_file(Program(), copy);
  // The crypto library's DLL, and the TPM's: the copy must reach the TPM
  // through the system's tbs.dll, here the test library in system32.
  for (const char* name : {"netapi32.dll", "tbs.dll"}) {
    fs::copy_file(harness::HostPath(planted), fs::path(folder->path()) / name);
  }
  WriteSealed(TailscaleFile(), {{"_machinekey", kMachine.MarshalText()}, {kProfileKey, ProfileEntry(nullptr)}});

  // Under Wine, the test's own environment (set by CMake) makes the loader
  // search for this DLL as Windows does.
  ExpectRun("validate-source-state", PreparedDoc(true, false), copy.string());
  EXPECT_FALSE(fs::exists(fs::path(folder->path()) / "planted-dll-loaded"));
}

// The no-TPM path: on Windows TBS reports that there is none, on POSIX there
// is no device file.
TEST_P(SealedMigrationTest, WithoutATPM) {
  const std::string attested = ProfileWithAttestationKey();
  ASSERT_FALSE(attested.empty());
  WriteSealed(TailscaleFile(), {{"_machinekey", kMachine.MarshalText()}, {kProfileKey, ProfileEntry(nullptr)}});
  fs::create_directories(fs::path(ProductFile()).parent_path());
  fs::copy_file(TailscaleFile(), ProductFile());

  harness::ScopedNoTPM noTPM;
  if (tpm::open().has_value()) GTEST_SKIP() << "this computer has a TPM of its own";

  // A sealed copy needs the TPM to open at all.
  for (const std::string& command : kStateFileCommands) {
    SCOPED_TRACE(command);
    const auto before = FileText(FileFor(command));
    // Every file but the state files' locks, which a writing run leaves.
    const auto tree = [&] {
      std::vector<std::string> names;
      for (const auto& e : fs::recursive_directory_iterator(dir_->path())) {
        if (e.path().extension() != ".lock") names.push_back(e.path().string());
      }
      std::sort(names.begin(), names.end());
      return names;
    };
    const auto files = tree();
    ExpectRun(command, kOpenFailed);
    EXPECT_EQ(FileText(FileFor(command)), before);
    EXPECT_EQ(tree(), files);
  }

  // A plain copy opens, but its stored attestation key cannot be decoded:
  // the key type is not supported on a computer without a TPM.
  for (const std::string& command : kStateFileCommands) {
    SCOPED_TRACE(command);
    WritePlain(FileFor(command), {{"_machinekey", kMachine.MarshalText()}, {kProfileKey, attested}});
    const auto before = FileText(FileFor(command));
    ExpectRun(command, "{\"error\":\"the active profile cannot be decoded\"}\n");
    EXPECT_EQ(FileText(FileFor(command)), before);
  }
}

}  // namespace
