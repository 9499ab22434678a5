// tessel-migrate, the real program, against the engine simulator over the real
// pipe and on real state files.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/deadline.h"
#include "base/encoding.h"
#include "base/syserror.h"
#include "harness/enginesim/engine_sim.h"
#include "harness/enginesim/engine_sim_expect.h"
#include "harness/env.h"
#include "harness/foreign_owner.h"
#include "harness/enginesim/pipe_lock.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "harness/scratch_dir.h"
#include "internal/migration/migration.h"
#include "ipn/prefs.h"
#include "json/json.h"
#include "json/reader.h"
#include "types/key/machine.h"
#include "types/key/node.h"
#include "types/persist/persist.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using Env = std::vector<std::pair<std::string, std::string>>;
using harness::ServiceRequestLines;
using harness::StartSim;
using harness::StopSim;

// Well past the program's own 12-second limit on a service, so that a hanging
// run shows up as a failure.
constexpr auto kMigrateLimit = seconds(60);

// Request lines in the form the simulator's log gives after the service name. The status line
// carries its query, while the faults set in these tests name the bare path "/localapi/v0/status",
// so a fault is matched without the query.
const std::string kStatusPath = "GET /localapi/v0/status?peers=false";
const std::string kPrefsPath = "GET /localapi/v0/prefs";
const std::string kCurrentProfilePath = "GET /localapi/v0/profiles/current";
const std::string kProfilesPath = "GET /localapi/v0/profiles/";
const std::string kEditPath = "PATCH /localapi/v0/prefs";
// The four requests of one inspection, in the order the program must send them. The lists are
// compared as vectors, so a change of order fails the tests. A failed inspection leaves a leading
// part of this list, ending with the request that failed.
const std::vector<std::string> kInspection = {kStatusPath, kPrefsPath, kCurrentProfilePath, kProfilesPath};

// Pastes the message in without escaping, so a message must hold no quote or backslash. The final
// newline is part of the output that is compared byte for byte, and the opening {"error": is what
// ExpectRun reads to expect exit status 1.
std::string ErrorDoc(const std::string& message) { return R"({"error":")" + message + "\"}\n"; }

// The answer to a wrong number of arguments, none or two, even if the words themselves are valid
// commands. Exactly one argument that matches no command gets kUnknownCommand instead.
const std::string kExpectedCommand = ErrorDoc("expected an installer command");
const std::string kUnknownCommand = ErrorDoc("unknown installer command");
// The answer when standard input gives no usable snapshot. It comes before a service is asked or a
// state file is touched, which RefusedSnapshotsTouchNothing checks.
const std::string kInvalidSnapshot = ErrorDoc("invalid migration snapshot");
// The three inspection errors tell which request failed: the status gives this one, the
// preferences give kNoSettings, and either of the two profile requests gives kNoProfile.
const std::string kNoService = ErrorDoc("cannot inspect the existing network service");
const std::string kNoSettings = ErrorDoc("cannot inspect the current network settings");
const std::string kNoProfile = ErrorDoc("cannot inspect the current network profile");
const std::string kNotRestored = ErrorDoc("cannot restore the original unattended preference");
const std::string kRestored = "{\"restored\":true}\n";

// The identity of the computer that moves.
std::array<uint8_t, 32> Pattern(uint8_t first) {
  // Fills the array with consecutive values from first. The starts used here are 0x11, 0x31 and
  // 0x51, each 32 apart, so 0x11 gives 0x11 to 0x30, 0x31 gives 0x31 to 0x50, and no two keys
  // share a byte. None is all zero, which the program refuses as a machine key.
  std::array<uint8_t, 32> b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}
// These constants are built at program start in the order they are written, and the scenario texts
// below are made from them. They must therefore stay above kSource, kReplacement and
// kMachineKeyText, or those would be built from strings and keys that do not exist yet.
const key::MachinePrivate kMachine = key::MachinePrivate::FromRaw(Pattern(0x11));
const key::NodePrivate kNode = key::NodePrivate::FromRaw(Pattern(0x31));
const std::string kControlURL = "https://control.example.com";
const std::string kProfileKey = "profile-desk8";
const std::string kDeviceID = "nDesk8";
constexpr int64_t kNodeID = 8;
constexpr int64_t kUserID = 3003;
// Already JSON text, since Identity pastes it into the scenario as it stands. RegisteredSnapshot
// lists the same two addresses in the same order, and the two must be changed together.
const std::string kAddresses = R"(["100.64.0.8","fd7a:115c:a1e0::8"])";
// When the simulator's state directory is data.path(), this is the same file as
// ProgramData::TailscaleFile(), which is how the program comes to find the state file the
// simulator writes.
const std::string kTailscaleStateFile = "Tailscale/server-state.conf";

// A scenario identity; the variations describe a replacement that differs.
struct Identity {
  // The defaults agree with RegisteredSnapshot and IdentityPrefs. A test that changes one member
  // gets a service that differs from the snapshot in that respect alone, so the error it expects
  // has a single cause.
  std::string host_name = "desk-8";
  std::string addresses = kAddresses;
  std::string control_url = kControlURL;
  int64_t user_id = kUserID;

  // Returns members without the braces around them, so that a caller can append more, each
  // starting with a comma, before Scenario closes the object. Keys, device ID, node ID and profile
  // key are the same for every variation. Values are not escaped, so they must need no escapes.
  std::string Members() const {
    return R"("identity":{"machine_private":")" + kMachine.MarshalText() + R"(","node_private":")" +
           kNode.MarshalText() + R"(","stable_node_id":")" + kDeviceID + R"(","node_id":)" + std::to_string(kNodeID) +
           R"(,"user_id":)" + std::to_string(user_id) +
           R"(,"login_name":"owner@example.com",)"
           R"("display_name":"Example Network","host_name":")" +
           host_name + R"(","dns_name":"desk-8.example.ts.net.","tailscale_ips":)" + addresses + R"(,"control_url":")" +
           control_url + R"(","profile_key":")" + kProfileKey + R"("})";
  }
};

// Each argument is a list of members without braces. An empty one is allowed and gives an empty
// object, for which the simulator answers as a service that is not logged in, the state
// DefaultSnapshot describes: Scenario("", "") gives {"tailscale":{},"engine":{}}.
std::string Scenario(const std::string& tailscale, const std::string& engine) {
  return R"({"tailscale":{)" + tailscale + R"(},"engine":{)" + engine + "}}";
}

// The registered source, unattended.
const std::string kSource = Identity{}.Members() + R"(,"prefs":{"ForceDaemon":true})";
// The same, keeping its state file (relative to the simulator's state directory).
const std::string kSourceWithFile = kSource + R"(,"state_file":")" + kTailscaleStateFile + "\"";
// A replacement that came up as the same device.
const std::string kReplacement = Identity{}.Members();

// The preferences a service with the identity reports (ForceDaemon aside).
ipn::Prefs IdentityPrefs(const std::string& control_url = kControlURL) {
  // ForceDaemon stays unset even for the unattended source. The snapshots expected for both modes
  // carry the hash of these same preferences, so the tests hold only as long as the hash does not
  // depend on that flag.
  ipn::Prefs p;
  p.ControlURL = control_url;
  p.WantRunning = true;
  return p;
}

// The saved half of the identity: the node key, the device ID and the user ID are what a state
// command matches against the snapshot's node_key, device_id and network_id. StateFileFailures
// changes them one at a time and expects a refusal for each.
persist::Persist IdentityPersist() {
  persist::Persist p;
  p.PrivateNodeKey = kNode;
  p.NodeID = tailcfg::StableNodeID(kDeviceID);
  p.UserProfile.ID = tailcfg::UserID(kUserID);
  return p;
}

// The snapshot of a service holding the identity.
migration::Snapshot RegisteredSnapshot(bool unattended) {
  migration::Snapshot s;
  s.State = "Running";
  s.Online = true;
  s.Version = "1.0.0-sim";
  s.ControlURL = kControlURL;
  s.ProfileKey = kProfileKey;
  s.DeviceID = kDeviceID;
  s.NodeID = kNodeID;
  // The snapshot shows the public half in text form, while the saved profile holds the private
  // key. A match therefore means that the public key of the saved private key equals this text.
  s.NodeKey = kNode.Public().String();
  s.NetworkID = kUserID;
  s.Hostname = "desk-8";
  s.DNSName = "desk-8.example.ts.net.";
  s.Addresses = std::vector<std::string>{"100.64.0.8", "fd7a:115c:a1e0::8"};
  // Computed by the library function the program is built around, so these tests check that the
  // right preferences are hashed and not the hash algorithm itself. Both values of unattended
  // share this hash.
  s.PrefsHash = migration::PrefsHash(IdentityPrefs());
  s.Unattended = unattended;
  return s;
}

// The snapshot of the simulator's default service: not logged in.
migration::Snapshot DefaultSnapshot() {
  // Members not set here keep their defaults: empty texts, zero IDs, false flags, and no address
  // list, which Doc prints as null. The empty device ID is what marks the computer as unregistered
  // for the verify and state commands.
  migration::Snapshot s;
  s.State = "NeedsLogin";
  s.Version = "1.0.0-sim";
  s.PrefsHash = migration::PrefsHash(ipn::Prefs{});
  return s;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The snapshot's document as the program must print it, written out by hand
// (the texts used here need no escapes).
std::string Doc(const migration::Snapshot& s) {
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  // A missing list prints as null and a present but empty one would print as []. The program
  // itself reports null for a service that returns an empty list, as
  // InspectTakesEachFieldFromItsSource expects.
  std::string addresses = "null";
  if (s.Addresses) {
    addresses = "[";
    for (size_t i = 0; i < s.Addresses->size(); ++i) addresses += (i ? "," : "") + Quoted((*s.Addresses)[i]);
    addresses += "]";
  }
  // The members stand in the exact order the program prints them, since the output is compared as
  // text. Tests that add a member rely on the ending: two pop_back calls remove the newline and
  // the closing brace, and insert(1, ...) places text right after the opening brace.
  return R"({"state":)" + Quoted(s.State) + R"(,"online":)" + b(s.Online) + R"(,"version":)" + Quoted(s.Version) +
         R"(,"control_url":)" + Quoted(s.ControlURL) + R"(,"profile_key":)" + Quoted(s.ProfileKey) +
         R"(,"device_id":)" + Quoted(s.DeviceID) + R"(,"node_id":)" + std::to_string(s.NodeID) + R"(,"node_key":)" +
         Quoted(s.NodeKey) + R"(,"network_id":)" + std::to_string(s.NetworkID) + R"(,"hostname":)" +
         Quoted(s.Hostname) + R"(,"dns_name":)" + Quoted(s.DNSName) + R"(,"addresses":)" + addresses +
         R"(,"prefs_hash":)" + Quoted(s.PrefsHash) + R"(,"unattended":)" + b(s.Unattended) + "}\n";
}

// The answer of a state command that succeeds. The machine key is the public one, so a successful
// run shows which identity it found without printing the private key stored in the file. Without
// TPM sealing both flags are false, as in every call here.
std::string PreparedDoc(bool encrypted, bool attested, const std::string& machine_key) {
  return R"({"encrypted":)" + std::string(encrypted ? "true" : "false") + R"(,"hardware_attestation":)" +
         (attested ? "true" : "false") + R"(,"machine_key":")" + machine_key + "\"}\n";
}

const std::string kMachineKeyText = kMachine.Public().String();

// Paths in these tests are UTF-8 text on every platform.
fs::path UTF8Path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }
// The reverse of UTF8Path. It goes through u8string because on Windows path::string() converts to
// the process's code page, which would lose the characters that ProgramDataNamedOutsideASCII puts
// in a folder name.
std::string UTF8Text(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A file that cannot be opened gives nullopt and an empty one gives "", so a comparison can tell
// the two apart. StateFileFailures depends on this to show that a run without a file did not
// create one. Binary mode keeps the bytes as they are on Windows.
std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream in(UTF8Path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  // For an empty file this inserts no characters and sets the failure flag of s, but s.str() still
  // returns "". The flag must not be taken as a sign that the reading failed.
  s << in.rdbuf();
  return s.str();
}

// Makes missing parent folders, so a test can write straight into a fresh ProgramData, and
// replaces a file that is already there. The fatal assertion returns from this helper only; the
// calling test goes on with the failure recorded.
void WriteBytes(const std::string& path, const std::string& content) {
  fs::create_directories(UTF8Path(path).parent_path());
  std::ofstream out(UTF8Path(path), std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// Every file under `dir`, by relative path, with its content.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Relative names with forward slashes on every platform, so that keys such as
    // "Lumenfield/Tessel" work on Windows too.
    std::string name = fs::relative(entry.path(), dir).generic_string();
    // Folders are listed with a marker as their content, so a run that only creates an empty
    // folder still changes the tree. A regular file that cannot be read appears as "?" and does
    // not drop out of the map unnoticed.
    files[name] = entry.is_regular_file() ? ReadBytes(entry.path().string()).value_or("?") : "(directory)";
  }
  return files;
}

// A plain state file as the store writes it: one member per entry, values in
// base64, keys in order.
std::string PlainStateFile(const std::map<std::string, std::string>& entries) {
  // The map supplies the key order. One entry _machinekey with the content x gives an opening
  // brace, a line with two blanks and "_machinekey": "eA==", and a closing brace on its own line,
  // without a final newline. No entries give {}. Names are not escaped.
  std::string out = "{";
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it != entries.begin()) out += ",";
    base::Bytes bytes(it->second.begin(), it->second.end());
    out += "\n  \"" + it->first + "\": \"" + base::Base64Encode(bytes) + "\"";
  }
  out += entries.empty() ? "}" : "\n}";
  return out;
}

// The entries of a plain state file.
std::map<std::string, std::string> StateEntries(const std::string& file) {
  std::map<std::string, std::string> encoded;
  auto read = json::Unmarshal(file, encoded);
  EXPECT_TRUE(read.has_value()) << read.error().Message() << " in " << file;
  // A value that is not base64 fails the test and is left out of the result. Callers that index
  // the returned map then see "" for it, as they do for a name that was absent from the file.
  std::map<std::string, std::string> entries;
  for (const auto& [name, value] : encoded) {
    auto bytes = base::Base64Decode(value);
    EXPECT_TRUE(bytes.has_value()) << name;
    if (bytes) entries[name] = std::string(bytes->begin(), bytes->end());
  }
  return entries;
}

// An object's members with their raw values, and their order.
struct JSONMembers {
  // The raw text of each value is kept, not a decoded form, so comparing two of these maps also
  // notices a changed number format or escape. The map itself ignores member order, which is why
  // order is recorded apart.
  std::map<std::string, std::string> raw;
  std::vector<std::string> order;
};

JSONMembers ObjectMembers(const std::string& text) {
  JSONMembers m;
  json::Reader r(text);
  std::string_view key;
  if (r.BeginObject()) {
    while (r.NextMember(key)) {
      std::string name(key);
      // If a name occurs twice, raw keeps the last value while order lists the name twice, so the
      // two can differ in size. A text that is not an object fails the expectation below and
      // leaves whatever was read before.
      m.raw[name] = std::string(r.SkipValue());
      m.order.push_back(name);
    }
  }
  EXPECT_TRUE(r.ok() && r.Finish()) << text;
  return m;
}

// Takes the preferences by value, so the caller's object is not given the identity. With nullopt
// the profile is written as one that has no saved identity, a case StateFileFailures needs.
std::string ProfileEntry(ipn::Prefs prefs, std::optional<persist::Persist> persist) {
  prefs.Persist = std::move(persist);
  auto text = json::Marshal(prefs);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// The state file of the registered source, written by the test.
std::map<std::string, std::string> SourceEntries() {
  // Has neither server-mode-start-key nor the unattended flag set. Those are the two changes a
  // preparing command makes, so a successful run on this content always leaves a file that differs
  // from it.
  return {{"_machinekey", kMachine.MarshalText()}, {kProfileKey, ProfileEntry(IdentityPrefs(), IdentityPersist())}};
}

// A scratch directory standing in for ProgramData, or a folder `name` made in
// one. Wine gives every Windows process the variable from its parent's
// environment block, overriding what the host passes, so it is set in this
// process as well as for the children.
class ProgramData {
 public:
  explicit ProgramData(std::string_view name = "") {
    auto dir = harness::ScratchDir::Create("tessel-programdata");
    EXPECT_TRUE(dir.has_value()) << dir.error().Message();
    // Leaves dir_ empty, which makes ok() false. A constructor cannot use a fatal assertion, so
    // each test has to assert ok() itself before it uses the paths.
    if (!dir) return;
    dir_.emplace(std::move(*dir));
    path_ = dir_->path();
    if (!name.empty()) {
      // The path is joined and kept as UTF-8 text, and turned back into a native path where it is
      // used. This keeps a name outside ASCII whole on its way to the program's environment.
      path_ = UTF8Text(UTF8Path(path_) / UTF8Path(name));
      std::error_code ec;
      EXPECT_TRUE(fs::create_directory(UTF8Path(path_), ec)) << base::Error::FromSystem(ec, path_).Message();
    }
    env_.emplace("ProgramData", path_);
  }

  // Tells only whether the scratch directory exists. If making the named folder failed, the
  // expectation in the constructor has already failed the test, but this still returns true.
  bool ok() const { return dir_.has_value(); }
  const std::string& path() const { return path_; }
  // The file of the Tailscale service. validate-source-state reads it and prepare-rollback-state
  // rewrites it; prepare-state leaves it alone.
  std::string TailscaleFile() const { return UTF8Text(UTF8Path(path()) / "Tailscale" / "server-state.conf"); }
  // The place of the installer's copy, which prepare-state works on. Its folder also holds the
  // lock files of the writing commands, including the one for the Tailscale file.
  std::string ProductFile() const { return UTF8Text(UTF8Path(path()) / "Lumenfield" / "Tessel" / "server-state.conf"); }
  // Works on a copy of the given list and adds the variable at its end, so one simulator
  // environment can be reused for several runs.
  Env With(Env env) const {
    env.emplace_back("ProgramData", path());
    return env;
  }

 private:
  // Members are destroyed in reverse order, so the environment setting ends before the directory
  // it points to goes away. Moving env_ above dir_ would leave the variable naming a removed
  // directory for a moment.
  std::optional<harness::ScratchDir> dir_;
  std::string path_;
  std::optional<harness::ScopedEnv> env_;
};

// The returned error is about running the program at all or within kMigrateLimit. A run that ends
// with status 1 is an ordinary result here, with its output and status for the caller to check.
base::Result<harness::RunResult> RunMigrate(const Env& env, std::vector<std::string> args, std::string input) {
  harness::ProcessOptions p;
  p.program = harness::ProgramPath("tessel-migrate");
  p.args = std::move(args);
  p.env = env;
  p.stdin_data = std::move(input);
  return harness::RunProgram(std::move(p), base::Deadline::After(kMigrateLimit));
}

// Runs the program and checks its whole output: stdout bytes, exit status
// (0 exactly when the document is not an error), nothing on stderr.
void ExpectRun(const Env& env, const std::vector<std::string>& args, const std::string& input, const std::string& out) {
  auto run = RunMigrate(env, args, input);
  // Fatal only for this helper: it guards the uses of run below, and the calling test carries on
  // with its next step. A test that needs the run to have worked has to find that out from what it
  // checks next.
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->out, out);
  // The status is derived from the expected document, not from the real output, so a run that
  // prints the right text with the wrong status still fails. kRestored gives 0 and kNoService
  // gives 1.
  EXPECT_EQ(run->exit_code, out.starts_with(R"({"error":)") ? 1 : 0);
  EXPECT_EQ(run->err, "");
}

// The stdout of a successful run.
std::string Output(const Env& env, const std::vector<std::string>& args, const std::string& input = "") {
  // Uses non-fatal checks because a fatal one cannot stand in a function that returns a value. On
  // failure the caller gets "" and usually fails again when it compares or passes on the text, so
  // the first failure reported is the one to look at.
  auto run = RunMigrate(env, args, input);
  EXPECT_TRUE(run.has_value()) << run.error().Message();
  if (!run) return "";
  EXPECT_EQ(run->exit_code, 0) << run->out;
  EXPECT_EQ(run->err, "");
  return run->out;
}

// Puts the service name before each request, as the simulator's log does: On("engine",
// kInspection) begins with "engine GET /localapi/v0/status?peers=false".
std::vector<std::string> On(const std::string& service, const std::vector<std::string>& requests) {
  std::vector<std::string> lines;
  for (const auto& r : requests) lines.push_back(service + " " + r);
  return lines;
}

// A snapshot document longer than the input limit, though valid JSON.
std::string OverlongSnapshot() {
  std::string doc = Doc(RegisteredSnapshot(true));
  doc.pop_back();  // "\n"
  doc.pop_back();  // "}"
  // Adds a second hostname of 70000 characters, which alone takes the text past the limit of 65536
  // bytes. Repeating a member is still valid JSON syntax, so the length is what the test means to
  // have refused.
  return doc + R"(,"hostname":")" + std::string(70000, 'a') + "\"}";
}

// The commands that take a snapshot on standard input. The two inspect commands are missing
// because they need no input, which StandardInputIsReadOnlyAsFarAsNeeded checks for one of them by
// leaving the pipe open and empty.
const std::vector<std::string> kReadingCommands = {"verify",        "verify-tailscale",       "validate-source-state",
                                                   "prepare-state", "prepare-rollback-state", "restore-source-mode"};
// The subset that works on state files. prepare-state uses the product's copy and the other two
// use the Tailscale file. These three also refuse a snapshot with a member they do not know, where
// the verify commands and restore-source-mode accept it.
const std::vector<std::string> kStateFileCommands = {"validate-source-state", "prepare-state",
                                                     "prepare-rollback-state"};

// Every case gets a valid snapshot, a running simulator and a state file, so nothing but the
// command line can be the cause of the refusal. The log and the folder tree are compared once,
// after all cases, so a single request or write by one of them shows.
TEST(MigrateTest, RefusedCommandLinesReachNothing) {
  ProgramData data;
  ASSERT_TRUE(data.ok());
  auto sim = StartSim({Scenario(kSourceWithFile, kReplacement), "both", data.path()});
  ASSERT_TRUE(sim);
  const Env env = data.With(sim->Env());
  const auto files = Tree(data.path());
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Command names are compared exactly. Other case, a trailing blank, a leading part of a name, an
  // underscore for a hyphen and the empty string are all unknown commands. The second and third
  // cases show that the number of arguments is checked before the name.
  for (const Case& c : std::vector<Case>{
           {{}, kExpectedCommand},
           {{"inspect-tailscale", "extra"}, kExpectedCommand},
           {{"verify", "verify"}, kExpectedCommand},
           {{"Verify"}, kUnknownCommand},
           {{"verify "}, kUnknownCommand},
           {{"INSPECT-TAILSCALE"}, kUnknownCommand},
           {{"inspect"}, kUnknownCommand},
           {{"prepare_state"}, kUnknownCommand},
           {{""}, kUnknownCommand},
       }) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    ExpectRun(env, c.args, Doc(RegisteredSnapshot(true)), c.out);
  }
  EXPECT_EQ(ServiceRequestLines(*sim), std::vector<std::string>{});
  EXPECT_EQ(Tree(data.path()), files);
  StopSim(*sim);
}

// The two services are given different states, one registered and unattended and the other not
// logged in, so an inspection that asked the wrong one would print the wrong document. The log
// must show four requests to each, one command after the other.
TEST(MigrateTest, InspectBothServices) {
  ProgramData data;
  ASSERT_TRUE(data.ok());
  auto sim = StartSim({Scenario(kSourceWithFile, ""), "both", data.path()});
  ASSERT_TRUE(sim);
  const Env env = data.With(sim->Env());
  ExpectRun(env, {"inspect-tailscale"}, "", Doc(RegisteredSnapshot(true)));
  ExpectRun(env, {"inspect-lumenfield"}, "", Doc(DefaultSnapshot()));
  std::vector<std::string> expected = On("tailscale", kInspection);
  for (const auto& line : On("engine", kInspection)) expected.push_back(line);
  EXPECT_EQ(ServiceRequestLines(*sim), expected);
  StopSim(*sim);
}

TEST(MigrateTest, InspectTakesEachFieldFromItsSource) {
  // A self without a node key, a negative user ID, texts that need escapes,
  // an empty address list, and a profile key of its own.
  const std::string tailscale =
      R"("status":{"BackendState":"Starting","Version":"1.2\u003c3","TailscaleIPs":[],)"
      R"("Self":{"ID":"nOdd","NodeID":-4,"HostName":"a<b>&c","DNSName":"odd.\u2028.","UserID":-2,"Online":false}},)"
      R"("prefs":{"ControlURL":"https://other.example/?a=1&b=2","Hostname":"x"},)"
      R"("current_profile":{"Key":"profile-odd"},"profiles":[{"Key":"profile-odd"}])";
  auto sim = StartSim({Scenario(tailscale, ""), "tailscale", ""});
  ASSERT_TRUE(sim);
  // Only the preferences the scenario sets. Their Hostname is "x" while the status gives "a<b>&c",
  // and the expected document shows the latter, so the printed host name comes from the status and
  // the preference only enters the hash.
  ipn::Prefs prefs;
  prefs.ControlURL = "https://other.example/?a=1&b=2";
  prefs.Hostname = "x";
  ExpectRun(sim->Env(), {"inspect-tailscale"}, "",
            R"({"state":"Starting","online":false,"version":"1.2\u003c3",)"
            R"("control_url":"https://other.example/?a=1\u0026b=2","profile_key":"profile-odd","device_id":"nOdd",)"
            R"("node_id":-4,"node_key":"","network_id":18446744073709551614,"hostname":"a\u003cb\u003e\u0026c",)"
            R"("dns_name":"odd.\u2028.","addresses":null,"prefs_hash":")" +
                migration::PrefsHash(prefs) + R"(","unattended":false})" + "\n");
  StopSim(*sim);
}

TEST(MigrateTest, InspectFailures) {
  auto sim = StartSim({Scenario(kSource, kReplacement), "both", ""});
  ASSERT_TRUE(sim);
  struct Case {
    std::string name;
    std::string fault;  // the "fault" object
    std::string out;
    // The requests the service must have received, ending with the one that fails. This shows that
    // the program stops there and does not repeat a failed request.
    std::vector<std::string> requests;
    // Run for every command; the others only for inspect-tailscale, as the
    // commands share one inspection.
    bool every_command = false;
  };
  // A fault applies to its exact path: one on "/localapi/v0/profiles/" leaves
  // "/localapi/v0/profiles/current" working, so those cases expect all four requests. Replies that
  // are valid JSON of the wrong kind, such as null for the status or a list for the current
  // profile, count as failures just like bad status codes.
  const std::vector<Case> cases = {
      {"status 500",
       R"({"path":"/localapi/v0/status","status":500,"body":"{\"error\":\"down\"}"})",
       kNoService,
       {kStatusPath},
       true},
      {"status 403", R"({"path":"/localapi/v0/status","status":403,"body":"denied"})", kNoService, {kStatusPath}},
      {"status not JSON", R"({"path":"/localapi/v0/status","kind":"malformed"})", kNoService, {kStatusPath}},
      {"status null", R"({"path":"/localapi/v0/status","status":200,"body":"null"})", kNoService, {kStatusPath}},
      {"status truncated", R"({"path":"/localapi/v0/status","kind":"truncated"})", kNoService, {kStatusPath}},
      {"status dropped", R"({"path":"/localapi/v0/status","kind":"drop"})", kNoService, {kStatusPath}},
      {"prefs 500", R"({"path":"/localapi/v0/prefs","status":500})", kNoSettings, {kStatusPath, kPrefsPath}, true},
      {"prefs not JSON", R"({"path":"/localapi/v0/prefs","kind":"malformed"})", kNoSettings, {kStatusPath, kPrefsPath}},
      {"prefs of the wrong shape",
       R"({"path":"/localapi/v0/prefs","status":200,"body":"[true]"})",
       kNoSettings,
       {kStatusPath, kPrefsPath}},
      {"current profile 404",
       R"({"path":"/localapi/v0/profiles/current","status":404})",
       kNoProfile,
       {kStatusPath, kPrefsPath, kCurrentProfilePath}},
      {"current profile a list",
       R"({"path":"/localapi/v0/profiles/current","status":200,"body":"[]"})",
       kNoProfile,
       {kStatusPath, kPrefsPath, kCurrentProfilePath}},
      {"profile list 500", R"({"path":"/localapi/v0/profiles/","status":500})", kNoProfile, kInspection, true},
      {"profile list not JSON", R"({"path":"/localapi/v0/profiles/","kind":"malformed"})", kNoProfile, kInspection},
      {"profile list an object", R"({"path":"/localapi/v0/profiles/","status":200,"body":"{}"})", kNoProfile,
       kInspection},
  };
  // A valid snapshot for the verify commands. Its content plays no part in the result, because the
  // inspection fails before anything is compared with it.
  const std::string registered = Doc(RegisteredSnapshot(false));
  struct Command {
    std::string args;
    std::string service;
    std::string input;
  };
  for (const Command& command :
       {Command{"inspect-tailscale", "tailscale", ""}, Command{"inspect-lumenfield", "engine", ""},
        Command{"verify", "engine", registered}, Command{"verify-tailscale", "tailscale", registered}}) {
    for (const Case& c : cases) {
      if (!c.every_command && command.args != "inspect-tailscale") continue;
      SCOPED_TRACE(command.args + ": " + c.name);
      // Every case starts from a reset service, so that neither the fault of the case before nor
      // its effects carry over into this one.
      ASSERT_TRUE(sim->Command(R"({"cmd":"reset","service":")" + command.service + "\"}").has_value());
      ASSERT_TRUE(sim->Command(R"({"cmd":"set_fault","service":")" + command.service + R"(","fault":)" + c.fault + "}")
                      .has_value());
      // Counted after the reset, and only the lines beyond this number are compared. The check
      // therefore covers the requests of this one run, whether or not a reset empties the log.
      size_t before = ServiceRequestLines(*sim).size();
      ExpectRun(sim->Env(), {command.args}, command.input, c.out);
      std::vector<std::string> lines = ServiceRequestLines(*sim);
      lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
      EXPECT_EQ(lines, On(command.service, c.requests));
    }
  }
  StopSim(*sim);
}

// No simulator: on POSIX a socket directory that nobody serves; on Windows the
// fixed pipe names, held free of other simulators by the pipe lock.
TEST(MigrateTest, ServiceNotRunning) {
  ProgramData data;
  ASSERT_TRUE(data.ok());
  // Kept in a local variable so that the pipes stay held until the test ends. If it were released
  // earlier, a simulator of another test process could take the fixed names and answer these runs.
  auto lock = harness::LockPipes(base::Deadline::After(std::chrono::minutes(5)));
  ASSERT_TRUE(lock.has_value()) << lock.error().Message();
  auto dir = harness::ScratchDir::Create("tessel-nosim");
  ASSERT_TRUE(dir.has_value()) << dir.error().Message();
  // The sockets folder is only named and not created, so on POSIX the program finds nothing to
  // connect to.
  const Env env = data.With({{"TESSEL_TEST_SOCKET_DIR", dir->Join("sockets")}});
  const std::string registered = Doc(RegisteredSnapshot(true));
  struct Case {
    std::string command;
    std::string input;
    std::string out;
  };
  // restore-source-mode reports kNotRestored where the others report kNoService, because it sends
  // its edit without inspecting first. The null given to verify-tailscale is a valid snapshot of
  // an unregistered computer, so the run does get as far as the service.
  for (const Case& c : std::vector<Case>{
           {"inspect-tailscale", "", kNoService},
           {"inspect-lumenfield", "", kNoService},
           {"verify", registered, kNoService},
           {"verify-tailscale", "null", kNoService},
           {"restore-source-mode", registered, kNotRestored},
       }) {
    SCOPED_TRACE(c.command);
    ExpectRun(env, {c.command}, c.input, c.out);
  }
}

TEST(MigrateTest, InspectsOnlyTheServiceItNames) {
  for (const std::string service : {"engine", "tailscale"}) {
    SCOPED_TRACE(service);
    auto sim = StartSim({Scenario(kReplacement, kReplacement), service, ""});
    ASSERT_TRUE(sim);
    // Only one of the services runs in each round. Inspecting the other has to fail even though a
    // service with the same identity is up, so the program must not fall back from one to the
    // other.
    bool engine = service == "engine";
    ExpectRun(sim->Env(), {"inspect-tailscale"}, "", engine ? kNoService : Doc(RegisteredSnapshot(false)));
    ExpectRun(sim->Env(), {"inspect-lumenfield"}, "", engine ? Doc(RegisteredSnapshot(false)) : kNoService);
    // Two commands ran but only four requests are expected: the failing command left nothing in
    // the log of the service that was running.
    EXPECT_EQ(ServiceRequestLines(*sim), On(service, kInspection));
    StopSim(*sim);
  }
}

TEST(MigrateTest, VerifyOutcomes) {
  const std::string registered = Doc(RegisteredSnapshot(true));
  std::string withExtraKey = registered;
  // Inserted right after the opening brace and ending in a comma, so the document stays valid
  // JSON. verify accepts the unknown member, while the state commands refuse the same kind of
  // snapshot in RefusedSnapshotsTouchNothing.
  withExtraKey.insert(1, R"("installer_note":"kept",)");
  migration::Snapshot reordered = RegisteredSnapshot(true);
  // Only the order changes and success is expected, so addresses are compared as a set. With
  // another address in the list, as in otherAddresses below, the result is a mismatch.
  std::reverse(reordered.Addresses->begin(), reordered.Addresses->end());
  Identity otherHost;
  otherHost.host_name = "desk-9";
  Identity otherUser;
  otherUser.user_id = 3004;
  Identity otherAddresses;
  otherAddresses.addresses = R"(["100.64.0.9","fd7a:115c:a1e0::8"])";
  Identity otherControl;
  otherControl.control_url = "https://control.example.net";
  // The replacement's own view, printed on success: not unattended, which is never compared.
  const std::string replacement = Doc(RegisteredSnapshot(false));
  struct Case {
    std::string name;
    // The members of the service being verified. Despite the name it is given to the Tailscale
    // service when the command is verify-tailscale.
    std::string engine;
    std::string input;
    std::string out;
    // Run for verify-tailscale too; the others only for verify, as the two
    // differ only in the service they inspect.
    bool both_commands = false;
  };
  // A snapshot whose device ID is empty or missing, which includes null, stands for an
  // unregistered computer, and then the replacement must be unregistered too. Reading stops after
  // the first JSON value, so the broken text behind null does no harm. A changed control URL and a
  // changed preference give the same message.
  const std::vector<Case> cases = {
      {"the same device", kReplacement, registered, replacement, true},
      {"a key that matches no field", kReplacement, withExtraKey, replacement},
      {"addresses in another order", kReplacement, Doc(reordered), replacement},
      {"another version and profile", kReplacement + R"(,"status":{"Version":"2.0"},"current_profile":{"Key":"p2"})",
       registered,
       [] {
         // Version and profile key are printed as the replacement reports them and may differ from
         // the snapshot, since a newly installed service has its own.
         migration::Snapshot s = RegisteredSnapshot(false);
         s.Version = "2.0";
         s.ProfileKey = "p2";
         return Doc(s);
       }()},
      {"not yet running", kReplacement + R"(,"status":{"BackendState":"Starting"})", registered,
       ErrorDoc("the replacement has not connected to its control server"), true},
      {"offline", kReplacement + R"(,"status":{"Self":{"Online":false}})", registered,
       ErrorDoc("the replacement has not connected to its control server")},
      {"another host name", otherHost.Members(), registered,
       ErrorDoc("the replacement device identity does not match")},
      {"another network", otherUser.Members(), registered, ErrorDoc("the replacement device identity does not match")},
      {"other addresses", otherAddresses.Members(), registered, ErrorDoc("the replacement addresses do not match")},
      {"another control server", otherControl.Members(), registered,
       ErrorDoc("the replacement network settings do not match")},
      {"other settings", kReplacement + R"(,"prefs":{"RouteAll":true})", registered,
       ErrorDoc("the replacement network settings do not match")},
      {"unregistered source, unregistered replacement", "", "null", Doc(DefaultSnapshot())},
      {"unregistered source read from its first value only", "", "null {\"state\":", Doc(DefaultSnapshot())},
      {"unregistered source, registered replacement", kReplacement, R"({"device_id":""})",
       ErrorDoc("an unregistered computer unexpectedly acquired an identity"), true},
  };
  for (const std::string command : {"verify", "verify-tailscale"}) {
    const std::string service = command == "verify" ? "engine" : "tailscale";
    for (const Case& c : cases) {
      if (!c.both_commands && command != "verify") continue;
      SCOPED_TRACE(command + ": " + c.name);
      // The replacement is whichever service the command verifies.
      auto sim = StartSim({service == "engine" ? Scenario("", c.engine) : Scenario(c.engine, ""), service, ""});
      ASSERT_TRUE(sim);
      ExpectRun(sim->Env(), {command}, c.input, c.out);
      // All four requests are expected in every case, including the mismatches: the comparison
      // starts only when the inspection is complete.
      EXPECT_EQ(ServiceRequestLines(*sim), On(service, kInspection));
      StopSim(*sim);
    }
  }
}

TEST(MigrateTest, RefusedSnapshotsTouchNothing) {
  ProgramData data;
  ASSERT_TRUE(data.ok());
  auto sim = StartSim({Scenario(kSourceWithFile, kReplacement), "both", data.path()});
  ASSERT_TRUE(sim);
  auto source = ReadBytes(data.TailscaleFile());
  ASSERT_TRUE(source.has_value()) << "the simulator wrote no state file";
  // With a state file in both places, each state command would have a file to work on if it
  // accepted the snapshot. An unchanged tree then shows that the refusal came before the files.
  WriteBytes(data.ProductFile(), *source);
  const auto files = Tree(data.path());
  const Env env = data.With(sim->Env());

  std::string extraKey = Doc(RegisteredSnapshot(true));
  extraKey.insert(1, R"("installer_note":"refused",)");
  struct Case {
    std::string name;
    std::string input;
    bool file_commands_only;
  };
  // The node ID must be a whole JSON number, so "8" and 8.5 are refused, and the network ID is
  // unsigned, so -1 is refused. Empty input and white space alone count as invalid, unlike null,
  // which is a snapshot of an unregistered computer.
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"white space", "\r\n ", false},
      {"malformed", R"({"state":"Running",})", false},
      {"cut short", R"({"state":"Running")", false},
      {"wrong type", R"({"node_id":"8"})", false},
      {"fraction", R"({"node_id":8.5})", false},
      {"negative network", R"({"network_id":-1})", false},
      {"longer than the limit", OverlongSnapshot(), false},
      {"a key that matches no field", extraKey, true},
  };
  for (const std::string& command : kReadingCommands) {
    bool fileCommand =
        std::find(kStateFileCommands.begin(), kStateFileCommands.end(), command) != kStateFileCommands.end();
    for (const Case& c : cases) {
      // The commands that do not use state files accept an unknown member, so this case would
      // succeed for them and break the check that nothing was asked of a service.
      if (c.file_commands_only && !fileCommand) continue;
      SCOPED_TRACE(command + ": " + c.name);
      ExpectRun(env, {command}, c.input, kInvalidSnapshot);
    }
  }
  EXPECT_EQ(ServiceRequestLines(*sim), std::vector<std::string>{});
  EXPECT_EQ(Tree(data.path()), files);
  StopSim(*sim);
}

TEST(MigrateTest, SnapshotAtTheInputLimit) {
  ProgramData data;
  ASSERT_TRUE(data.ok());
  // The document padded with blanks before its closing brace to exactly
  // 65536 bytes, then to one byte more.
  std::string doc = Doc(RegisteredSnapshot(true));
  doc.pop_back();
  doc.pop_back();
  // doc has lost its newline and closing brace here. If it is N bytes long, 65536 - N - 1 blanks
  // and the brace make exactly 65536. The blanks stand inside the object, so they must be read
  // before the value is complete. The second text has one blank more, 65537 bytes in all.
  std::string exact = doc + std::string(65536 - doc.size() - 1, ' ') + "}";
  ASSERT_EQ(exact.size(), 65536u);
  std::string over = doc + std::string(65536 - doc.size(), ' ') + "}";
  // There is no state file, so this error means success for the purpose of the test: the snapshot
  // was accepted and the command went on to look for the file. One byte more and the snapshot
  // itself is refused.
  ExpectRun(data.With({}), {"validate-source-state"}, exact, ErrorDoc("copied device state is unreadable"));
  ExpectRun(data.With({}), {"validate-source-state"}, over, kInvalidSnapshot);
}

TEST(MigrateTest, StandardInputIsReadOnlyAsFarAsNeeded) {
  ProgramData data;
  ASSERT_TRUE(data.ok());
  auto sim = StartSim({Scenario(kReplacement, ""), "tailscale", ""});
  ASSERT_TRUE(sim);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string written;  // standard input stays open after it
    std::string out;
  };
  // Only as much is written as the command needs and the pipe is left open. A program that waited
  // for the end of its input would not finish in time: the first three must not read at all, and
  // the last two must stop at the closing brace of the snapshot.
  for (const Case& c : std::vector<Case>{
           {"no command", {}, "", kExpectedCommand},
           {"unknown command", {"stop"}, "", kUnknownCommand},
           {"inspection", {"inspect-tailscale"}, "", Doc(RegisteredSnapshot(false))},
           {"verification, once the snapshot is complete",
            {"verify-tailscale"},
            Doc(RegisteredSnapshot(true)),
            Doc(RegisteredSnapshot(false))},
           {"validation, once the snapshot is complete",
            {"validate-source-state"},
            Doc(RegisteredSnapshot(true)),
            ErrorDoc("copied device state is unreadable")},
       }) {
    SCOPED_TRACE(c.name);
    harness::ProcessOptions p;
    p.program = harness::ProgramPath("tessel-migrate");
    p.args = c.args;
    p.env = data.With(sim->Env());
    auto process = harness::Process::Start(std::move(p));
    ASSERT_TRUE(process.has_value()) << process.error().Message();
    // Nothing is written for the commands that take no snapshot, so the process sees an open pipe
    // without data, not one that has ended.
    if (!c.written.empty()) {
      ASSERT_TRUE(process->WriteStdin(c.written).has_value());
    }
    auto code = process->Wait(base::Deadline::After(kMigrateLimit));
    ASSERT_TRUE(code.has_value()) << code.error().Message();
    EXPECT_EQ(process->Stdout(), c.out);
    EXPECT_EQ(*code, c.out.starts_with(R"({"error":)") ? 1 : 0);
    EXPECT_EQ(process->Stderr(), "");
  }
  StopSim(*sim);
}

// A caller that has gone away, its end of standard output closed, changes
// nothing: the run still ends with its own exit status.
TEST(MigrateTest, ClosedStandardOutputKeepsTheExitStatus) {
  auto sim = StartSim({Scenario(kReplacement, ""), "tailscale", ""});
  ASSERT_TRUE(sim);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  // One command that prints a document and succeeds, and one that prints an error. With the output
  // closed the status is all a caller can still see, so both values have to survive the failed
  // write.
  for (const Case& c : {Case{{"inspect-tailscale"}, 0}, Case{{}, 1}}) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    harness::ProcessOptions p;
    p.program = harness::ProgramPath("tessel-migrate");
    p.args = c.args;
    p.env = sim->Env();
    p.stdin_data = "";
    p.stdout_closed = true;
    auto run = harness::RunProgram(std::move(p), base::Deadline::After(kMigrateLimit));
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    EXPECT_EQ(run->exit_code, c.exit_code);
    EXPECT_EQ(run->err, "");
  }
  // One inspection in total. The run without a command asks nothing, and the inspection is neither
  // cut short nor repeated because its output had nowhere to go.
  EXPECT_EQ(ServiceRequestLines(*sim), On("tailscale", kInspection));
  StopSim(*sim);
}

// Standard input may be a file as well as a pipe.
TEST(MigrateTest, SnapshotFromAFile) {
  // The program has to treat a file handle like a pipe for reading and for its time limit on
  // input. The expected document is the service's own view, hence attended, although the snapshot
  // in the file says unattended.
  auto sim = StartSim({Scenario(kReplacement, ""), "tailscale", ""});
  ASSERT_TRUE(sim);
  auto dir = harness::ScratchDir::Create("tessel-snapshot");
  ASSERT_TRUE(dir.has_value()) << dir.error().Message();
  auto file = dir->WriteFile("snapshot.json", Doc(RegisteredSnapshot(true)));
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  harness::ProcessOptions p;
  p.program = harness::ProgramPath("tessel-migrate");
  p.args = {"verify-tailscale"};
  p.env = sim->Env();
  p.stdin_file = *file;
  auto run = harness::RunProgram(std::move(p), base::Deadline::After(kMigrateLimit));
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->out, Doc(RegisteredSnapshot(false)));
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->err, "");
  EXPECT_EQ(ServiceRequestLines(*sim), On("tailscale", kInspection));
  StopSim(*sim);
}

TEST(MigrateTest, RestoreSourceModeSetsOnlyTheUnattendedPreference) {
  auto sim = StartSim({Scenario(kSource, kReplacement), "both", ""});
  ASSERT_TRUE(sim);
  const Env env = sim->Env();
  std::string withExtraKey = Doc(RegisteredSnapshot(true));
  withExtraKey.insert(1, R"("installer_note":"kept",)");
  struct Case {
    std::string name;
    std::string input;
    bool unattended;
  };
  // The service starts unattended; the engine's snapshot is as good a source
  // of the flag as any, since the restore always addresses the Tailscale service.
  for (const Case& c : std::vector<Case>{
           {"back to attended", Doc(RegisteredSnapshot(false)), false},
           {"back to unattended, with a key that matches no field", withExtraKey, true},
           {"null: attended", "null", false},
           {"only the flag", R"({"unattended":true})", true},
       }) {
    SCOPED_TRACE(c.name);
    // The restore and the inspection that follows add five requests to the log, so the index of
    // the edit is the number of requests before it.
    size_t before = ServiceRequestLines(*sim).size();
    ExpectRun(env, {"restore-source-mode"}, c.input, kRestored);
    ExpectRun(env, {"inspect-tailscale"}, "", Doc(RegisteredSnapshot(c.unattended)));

    auto requests = sim->Requests();
    ASSERT_TRUE(requests.has_value()) << requests.error().Message();
    // One edit and the four requests of the inspection. A restore that read the preferences or the
    // status first, or sent its edit twice, would make the number larger.
    ASSERT_EQ(requests->size(), before + 1 + kInspection.size());
    const auto& edit = (*requests)[before];
    EXPECT_EQ(edit.service, enginesim::Service::kTailscale);
    EXPECT_EQ(edit.method + " " + edit.path, kEditPath);
    // The mask flag says which preference the edit sets. It has to be present for false as well,
    // since a value without its mask would leave the service in its old mode.
    ipn::MaskedPrefs expected;
    expected.Prefs.ForceDaemon = c.unattended;
    expected.ForceDaemonSet = true;
    // The whole body is compared as text, so an edit that also carried another preference would
    // fail here, even if the service ended in the right mode.
    EXPECT_EQ(edit.body, json::Marshal(expected).value());
  }
  // The engine was never asked anything.
  for (const auto& line : ServiceRequestLines(*sim)) EXPECT_TRUE(line.starts_with("tailscale ")) << line;
  StopSim(*sim);
}

TEST(MigrateTest, RestoreFailures) {
  auto sim = StartSim({Scenario(kSource, ""), "tailscale", ""});
  ASSERT_TRUE(sim);
  // Success needs a usable reply as well as a good status: 204, and 200 with a null body, are
  // failures, just as 403, 500, malformed text and a dropped connection are. The faults are tied
  // to PATCH, so they concern only the edit.
  for (const std::string fault : {
           R"({"path":"/localapi/v0/prefs","method":"PATCH","status":500,"body":"{\"error\":\"no\"}"})",
           R"({"path":"/localapi/v0/prefs","method":"PATCH","status":403,"body":"denied"})",
           R"({"path":"/localapi/v0/prefs","method":"PATCH","status":204})",
           R"({"path":"/localapi/v0/prefs","method":"PATCH","kind":"malformed"})",
           R"({"path":"/localapi/v0/prefs","method":"PATCH","status":200,"body":"null"})",
           R"({"path":"/localapi/v0/prefs","method":"PATCH","kind":"drop"})",
       }) {
    SCOPED_TRACE(fault);
    // Clears the fault of the previous round before the next one is set, so each round meets
    // exactly one.
    ASSERT_TRUE(sim->Command(R"({"cmd":"reset"})").has_value());
    ASSERT_TRUE(sim->Command(R"({"cmd":"set_fault","fault":)" + fault + "}").has_value());
    ExpectRun(sim->Env(), {"restore-source-mode"}, Doc(RegisteredSnapshot(false)), kNotRestored);
  }
  StopSim(*sim);
}

// Each inspection request is answered after 5 seconds: every one alone is
// within 12 seconds, the three before the profile list together are not.
TEST(MigrateSlowTest, InspectionHasOneDeadlineForAllItsRequests) {
  auto sim = StartSim({Scenario(kSource, kReplacement), "both", ""});
  ASSERT_TRUE(sim);
  for (const auto& [command, service] : {std::pair<std::string, std::string>{"inspect-tailscale", "tailscale"},
                                         std::pair<std::string, std::string>{"inspect-lumenfield", "engine"}}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(sim->Command(R"({"cmd":"reset","service":")" + service + "\"}").has_value());
    for (const std::string path : {"/localapi/v0/status", "/localapi/v0/prefs", "/localapi/v0/profiles/current"}) {
      ASSERT_TRUE(sim->Command(R"({"cmd":"set_fault","service":")" + service + R"(","fault":{"path":")" + path +
                               R"(","kind":"delay","delay_ms":5000}})")
                      .has_value());
    }
    // The status ends at about 5 seconds and the preferences at about 10. The current profile
    // would end at 15, but the shared limit of 12 seconds runs out first, so the error is about
    // the profile. With a limit for each request the run would succeed.
    ExpectRun(sim->Env(), {command}, "", kNoProfile);
  }
  StopSim(*sim);
}

// The edit is answered after 15 seconds, past the command's 12.
TEST(MigrateSlowTest, RestoreEndsAtItsDeadline) {
  auto sim = StartSim({Scenario(kSource, ""), "tailscale", ""});
  ASSERT_TRUE(sim);
  ASSERT_TRUE(sim->Command(R"({"cmd":"set_fault","fault":{"path":"/localapi/v0/prefs","method":"PATCH",)"
                           R"("kind":"delay","delay_ms":15000}})")
                  .has_value());
  // The command gives up while its edit is still waiting and reports the same error as for a
  // refused edit. The test's own limit of 60 seconds is far enough away that the program must have
  // ended by itself.
  ExpectRun(sim->Env(), {"restore-source-mode"}, Doc(RegisteredSnapshot(false)), kNotRestored);
  StopSim(*sim);
}

// Follows the installer's whole path with one snapshot: inspect, validate, copy, prepare, verify,
// then prepare for roll-back, restore the mode and verify the old service. Each step uses the
// files and the service state left by the steps before it, so their order cannot be changed.
TEST(MigrateTest, WholeMigrationAndRollBack) {
  ProgramData data;
  ASSERT_TRUE(data.ok());
  auto sim = StartSim({Scenario(kSourceWithFile, kReplacement), "both", data.path()});
  ASSERT_TRUE(sim);
  const Env env = data.With(sim->Env());
  const std::string prepared = PreparedDoc(false, false, kMachineKeyText);

  // From here on the program is fed its own output, as an installer would do, so the test also
  // shows that what inspect prints is accepted by every later command.
  const std::string snapshot = Output(env, {"inspect-tailscale"});
  EXPECT_EQ(snapshot, Doc(RegisteredSnapshot(true)));
  auto source = ReadBytes(data.TailscaleFile());
  ASSERT_TRUE(source.has_value()) << "the simulator wrote no state file";

  // Validation leaves the file as it was, to the byte.
  ExpectRun(env, {"validate-source-state"}, snapshot, prepared);
  EXPECT_EQ(ReadBytes(data.TailscaleFile()), source);

  // The installer copies the state file; preparing the copy makes its profile
  // unattended and the profile to start, and keeps everything else.
  WriteBytes(data.ProductFile(), *source);
  ExpectRun(env, {"prepare-state"}, snapshot, prepared);
  EXPECT_EQ(ReadBytes(data.TailscaleFile()), source);
  auto product = ReadBytes(data.ProductFile());
  ASSERT_TRUE(product.has_value());
  std::map<std::string, std::string> before = StateEntries(*source);
  std::map<std::string, std::string> after = StateEntries(*product);
  ASSERT_TRUE(before.count(kProfileKey));
  ASSERT_TRUE(after.count(kProfileKey));
  EXPECT_EQ(after["_machinekey"], before["_machinekey"]);
  EXPECT_EQ(after["server-mode-start-key"], kProfileKey);
  // The start key is the one entry that is added. Together with the equal machine key above and
  // the profile comparison below, this shows that nothing else was dropped or brought in.
  EXPECT_EQ(after.size(), before.size() + 1);
  JSONMembers profileBefore = ObjectMembers(before[kProfileKey]);
  JSONMembers profileAfter = ObjectMembers(after[kProfileKey]);
  // Applies the expected change to the old profile, whether or not it had the member, so that the
  // comparison covers every other member with its exact text.
  profileBefore.raw["ForceDaemon"] = "true";
  EXPECT_EQ(profileAfter.raw, profileBefore.raw);
  // The rewritten profile has its members sorted by name. The maps compared above would not notice
  // a different order.
  EXPECT_TRUE(std::is_sorted(profileAfter.order.begin(), profileAfter.order.end()));

  // The engine came up as the same device.
  ExpectRun(env, {"verify"}, snapshot, Doc(RegisteredSnapshot(false)));

  // Roll-back: the Tailscale file gets the same treatment, and the service its
  // unattended mode back.
  ExpectRun(env, {"prepare-rollback-state"}, snapshot, prepared);
  auto rolledBack = ReadBytes(data.TailscaleFile());
  ASSERT_TRUE(rolledBack.has_value());
  // Starting from the same source, both preparing commands must end with the same entries,
  // although they write to different files.
  EXPECT_EQ(StateEntries(*rolledBack), after);
  // First turns the unattended mode off, which the inspection confirms, so that the next restore
  // has something to change. The service started unattended, and without this step a restore that
  // did nothing would pass.
  ExpectRun(env, {"restore-source-mode"}, Doc(RegisteredSnapshot(false)), kRestored);
  ExpectRun(env, {"inspect-tailscale"}, "", Doc(RegisteredSnapshot(false)));
  ExpectRun(env, {"restore-source-mode"}, snapshot, kRestored);
  // The old service must again print exactly the document taken at the start, including the
  // unattended flag, which a verification prints but does not compare.
  ExpectRun(env, {"verify-tailscale"}, snapshot, snapshot);
  StopSim(*sim);
}

// The programs reach ProgramData through wide paths, so a folder name outside
// ASCII changes nothing, whichever code page the process runs in.
TEST(MigrateTest, ProgramDataNamedOutsideASCII) {
  // What one pass leaves behind: the documents printed by the three commands in order, and the
  // bytes of the prepared copy. The pass with the other name is then compared with the ASCII pass
  // as a whole.
  struct Outcome {
    std::vector<std::string> outputs;
    std::optional<std::string> product;
  };
  const std::string ascii_name = "ProgramData-ascii";
  const std::string other_name = "Donn\u00e9es-\u00dcn\u00efcode-\u6570\u636e";  // "Données-Ünïcode-数据"
  std::map<std::string, Outcome> outcomes;
  for (const std::string& name : {ascii_name, other_name}) {
    SCOPED_TRACE(name);
    ProgramData data(name);
    ASSERT_TRUE(data.ok());
    auto sim = StartSim({Scenario(kSource, kReplacement), "both", ""});
    ASSERT_TRUE(sim);
    const Env env = data.With(sim->Env());
    // The simulator gets no state directory here and the test writes the source file itself. The
    // unusual folder name is therefore a matter between this test and the program alone.
    WriteBytes(data.TailscaleFile(), PlainStateFile(SourceEntries()));
    Outcome& o = outcomes[name];
    const std::string snapshot = Output(env, {"inspect-tailscale"});
    o.outputs.push_back(snapshot);
    o.outputs.push_back(Output(env, {"validate-source-state"}, snapshot));
    auto source = ReadBytes(data.TailscaleFile());
    ASSERT_TRUE(source.has_value());
    WriteBytes(data.ProductFile(), *source);
    o.outputs.push_back(Output(env, {"prepare-state"}, snapshot));
    o.product = ReadBytes(data.ProductFile());
    StopSim(*sim);
  }
  const Outcome& ascii = outcomes[ascii_name];
  const std::string prepared = PreparedDoc(false, false, kMachineKeyText);
  // The ASCII pass is checked against known values first. Comparing the passes only with each
  // other would also succeed if both had failed in the same way.
  EXPECT_EQ(ascii.outputs, (std::vector<std::string>{Doc(RegisteredSnapshot(true)), prepared, prepared}));
  ASSERT_TRUE(ascii.product.has_value());
  EXPECT_EQ(StateEntries(*ascii.product)["server-mode-start-key"], kProfileKey);
  const Outcome& other = outcomes[other_name];
  EXPECT_EQ(other.outputs, ascii.outputs);
  EXPECT_EQ(other.product, ascii.product);
}

TEST(MigrateTest, WritingKeepsMembersTheRecordDoesNotKnow) {
  ProgramData data;
  ASSERT_TRUE(data.ok());
  std::string profile = ProfileEntry(IdentityPrefs(), IdentityPersist());
  // Removes the closing brace, which the text appended below puts back after the extra member.
  profile.pop_back();
  profile += R"(,"FutureSetting":{"b":[1, 2],"a":"\u003c"}})";
  WriteBytes(data.TailscaleFile(), PlainStateFile({{"_machinekey", kMachine.MarshalText()}, {kProfileKey, profile}}));
  ExpectRun(data.With({}), {"prepare-rollback-state"}, Doc(RegisteredSnapshot(true)),
            PreparedDoc(false, false, kMachineKeyText));
  auto file = ReadBytes(data.TailscaleFile());
  ASSERT_TRUE(file.has_value());
  auto entries = StateEntries(*file);
  JSONMembers written = ObjectMembers(entries[kProfileKey]);
  EXPECT_EQ(written.raw["ForceDaemon"], "true");
  EXPECT_EQ(written.raw["FutureSetting"], R"({"b":[1,2],"a":"\u003c"})");
  EXPECT_EQ(entries["server-mode-start-key"], kProfileKey);
}

TEST(MigrateTest, UnregisteredSourceNeedsOnlyAMachineKey) {
  ProgramData data;
  ASSERT_TRUE(data.ok());
  const std::string file = PlainStateFile({{"_machinekey", kMachine.MarshalText()}});
  WriteBytes(data.TailscaleFile(), file);
  WriteBytes(data.ProductFile(), file);
  for (const std::string& command : kStateFileCommands) {
    // Both snapshots lack a device ID, so the computer counts as unregistered. The hash "x"
    // matches nothing and is not compared, because there is no profile to check.
    for (const std::string input : {"null", R"({"state":"NeedsLogin","prefs_hash":"x"})"}) {
      SCOPED_TRACE(command + ": " + input);
      ExpectRun(data.With({}), {command}, input, PreparedDoc(false, false, kMachineKeyText));
      // Even the preparing commands leave the bytes alone: without a profile there is nothing to
      // make unattended and no start key to add.
      EXPECT_EQ(ReadBytes(data.TailscaleFile()), file);
      EXPECT_EQ(ReadBytes(data.ProductFile()), file);
    }
  }
}

TEST(MigrateTest, StateFileFailures) {
  const std::string registered = Doc(RegisteredSnapshot(true));
  const std::string machine = kMachine.MarshalText();
  const std::string profile = ProfileEntry(IdentityPrefs(), IdentityPersist());
  persist::Persist otherNode = IdentityPersist();
  otherNode.NodeID = tailcfg::StableNodeID("nDesk9");
  persist::Persist otherUser = IdentityPersist();
  otherUser.UserProfile.ID = tailcfg::UserID(kUserID + 1);
  persist::Persist otherKey = IdentityPersist();
  otherKey.PrivateNodeKey = key::NodePrivate::FromRaw(Pattern(0x51));
  persist::Persist noKey = IdentityPersist();
  // An empty key, as a profile without a registered node would have. It must fail the comparison
  // with the snapshot's node key and must not be passed over as nothing to compare.
  noKey.PrivateNodeKey = key::NodePrivate();
  migration::Snapshot noProfileKey = RegisteredSnapshot(true);
  noProfileKey.ProfileKey = "";
  // A source that was never registered but whose profile is saved as null.
  migration::Snapshot nullProfile;
  // Has a profile key and the hash of default preferences, but no device ID. A profile saved as
  // null decodes to those defaults, so the hash agrees and validation has nothing to object to.
  // Only a command that must add members to the profile finds that it is not an object.
  nullProfile.ProfileKey = kProfileKey;
  nullProfile.PrefsHash = migration::PrefsHash(ipn::Prefs{});

  struct Case {
    std::string name;
    std::optional<std::string> file;  // nullopt: no file
    std::string input;
    std::string message;
    bool writing_only = false;
    // Run for prepare-state too; the others only for the two commands on the
    // Tailscale file, as prepare-state differs from prepare-rollback-state
    // only in its path.
    bool product_file_too = false;
  };
  // The cases follow the checks from the outside in: the file, its JSON object, its entries, the
  // machine key, the profile, its settings, its identity. Each file is made valid up to the check
  // it should fail, so a case added here must not break an earlier one. An entry that is not
  // base64 gives the same message as a sealed file.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, registered, "copied device state is unreadable", false, true},
      {"an empty object", "{}", registered, "copied device state is invalid"},
      {"null", "null", registered, "copied device state is invalid"},
      {"a list", R"(["_machinekey"])", registered, "copied device state is invalid"},
      {"not JSON", "_machinekey=1", registered, "copied device state is invalid"},
      {"empty", "", registered, "copied device state is invalid"},
      {"sealed members and more", R"({"key":"a2V5","nonce":"bm9uY2U=","data":"ZGF0YQ==","_machinekey":"eA=="})",
       registered, "copied state could not be opened with this computer's encryption hardware", false, true},
      {"an entry that is not base64", R"({"_machinekey":"***"})", registered,
       "copied state could not be opened with this computer's encryption hardware"},
      {"no machine key", PlainStateFile({{kProfileKey, profile}}), registered, "copied state has no machine identity",
       false, true},
      {"machine key not a key", PlainStateFile({{"_machinekey", "mkey:00"}, {kProfileKey, profile}}), registered,
       "copied machine identity is invalid"},
      {"machine key all zero", PlainStateFile({{"_machinekey", key::MachinePrivate().MarshalText()}}), registered,
       "copied machine identity is invalid"},
      {"no profile key", PlainStateFile(SourceEntries()), Doc(noProfileKey), "the active profile cannot be identified"},
      {"profile missing", PlainStateFile({{"_machinekey", machine}}), registered,
       "the active profile is absent from the copied state"},
      {"profile not a record", PlainStateFile({{"_machinekey", machine}, {kProfileKey, "[1]"}}), registered,
       "the active profile cannot be decoded"},
      {"profile not JSON", PlainStateFile({{"_machinekey", machine}, {kProfileKey, "{"}}), registered,
       "the active profile cannot be decoded"},
      {"another control server",
       PlainStateFile({{"_machinekey", machine},
                       {kProfileKey, ProfileEntry(IdentityPrefs("https://control.example.net"), IdentityPersist())}}),
       registered, "the saved profile differs from the inspected configuration"},
      {"other settings",
       PlainStateFile({{"_machinekey", machine},
                       {kProfileKey,
                        [] {
                          ipn::Prefs p = IdentityPrefs();
                          p.RouteAll = true;
                          return ProfileEntry(p, IdentityPersist());
                        }()}}),
       registered, "the saved profile differs from the inspected configuration"},
      {"another node",
       PlainStateFile({{"_machinekey", machine}, {kProfileKey, ProfileEntry(IdentityPrefs(), otherNode)}}), registered,
       "saved node identity does not match the active device", false, true},
      {"another user",
       PlainStateFile({{"_machinekey", machine}, {kProfileKey, ProfileEntry(IdentityPrefs(), otherUser)}}), registered,
       "saved node identity does not match the active device"},
      {"another node key",
       PlainStateFile({{"_machinekey", machine}, {kProfileKey, ProfileEntry(IdentityPrefs(), otherKey)}}), registered,
       "saved node identity does not match the active device"},
      {"no node key", PlainStateFile({{"_machinekey", machine}, {kProfileKey, ProfileEntry(IdentityPrefs(), noKey)}}),
       registered, "saved node identity does not match the active device"},
      {"no saved identity",
       PlainStateFile({{"_machinekey", machine}, {kProfileKey, ProfileEntry(IdentityPrefs(), std::nullopt)}}),
       registered, "saved node identity does not match the active device"},
      {"profile saved as null", PlainStateFile({{"_machinekey", machine}, {kProfileKey, "null"}}), Doc(nullProfile),
       "profile is not an object", true, true},
  };
  for (const std::string& command : kStateFileCommands) {
    bool writing = command != "validate-source-state";
    for (const Case& c : cases) {
      if (c.writing_only && !writing) continue;
      if (!c.product_file_too && command == "prepare-state") continue;
      SCOPED_TRACE(command + ": " + c.name);
      // A new folder for every run, so that a lock or state file left by the last case cannot
      // affect this one.
      ProgramData data;
      ASSERT_TRUE(data.ok());
      std::string path = command == "prepare-state" ? data.ProductFile() : data.TailscaleFile();
      if (c.file) WriteBytes(path, *c.file);
      ExpectRun(data.With({}), {command}, c.input, ErrorDoc(c.message));
      // A failed command leaves the file as it was, to the byte. For the case without a file both
      // sides are nullopt, which shows that none was created, not even an empty one.
      EXPECT_EQ(ReadBytes(path), c.file);
    }
  }
}

// A sealed copy opens only through this computer's TPM; in particular it is
// never taken for a plain file at some other path.
TEST(MigrateTest, SealedCopyWithoutTheComputersTPM) {
  const std::string sealed = R"({"key":"a2V5","nonce":"bm9uY2U=","data":"ZGF0YQ=="})";
  // What a sealed path taken as a plain one would leave in the working directory.
  auto strays = [] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::current_path())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("tpmseal")) names.push_back(name);
    }
    return names;
  };
  for (const std::string& command : kStateFileCommands) {
    SCOPED_TRACE(command);
    ProgramData data;
    ASSERT_TRUE(data.ok());
    std::string path = command == "prepare-state" ? data.ProductFile() : data.TailscaleFile();
    WriteBytes(path, sealed);
    // Taken before the run and then extended by the lock files the command is expected to leave,
    // so the comparison at the end refuses any other new file and any change to the sealed one.
    auto files = Tree(data.path());
    ExpectRun(data.With({}), {command}, Doc(RegisteredSnapshot(true)),
              ErrorDoc("copied state could not be opened with this computer's encryption hardware"));
    // Nothing but the lock file of a writing run, which stays.
    if (command == "prepare-state") files["Lumenfield/Tessel/server-state.conf.lock"] = "";
    if (command == "prepare-rollback-state") {
      // The lock for the Tailscale file lives in the product's folder, so this command creates
      // both folder levels even though no product state file exists. The map marks folders with
      // this text in place of a content. validate-source-state adds nothing.
      files["Lumenfield"] = files["Lumenfield/Tessel"] = "(directory)";
      files["Lumenfield/Tessel/tailscale-server-state.conf.lock"] = "";
    }
    EXPECT_EQ(Tree(data.path()), files);
    EXPECT_EQ(strays(), std::vector<std::string>{});
  }
}

// A link planted under ProgramData, before the state directories existed,
// leads the state commands nowhere: the walk to the state file refuses it
// before anything is read, so each fails at its first step, and nothing behind
// the link is written. (Here the links are root's own, so none is moved aside.)
TEST(MigrateTest, PlantedLinksUnderProgramData) {
  if (harness::RunningUnderWine()) {
    GTEST_SKIP() << "Wine shows a link planted from the host as a plain directory; the Windows decision is "
                    "tested through its seam";
  }
  const std::string unreadable = "copied device state is unreadable";
  struct Case {
    std::string command;
    std::string link;    // under ProgramData
    std::string behind;  // the state file's place behind the link
  };
  const std::vector<Case> cases = {
      {"prepare-state", "Lumenfield", "Tessel/server-state.conf"},
      {"prepare-state", "Lumenfield/Tessel", "server-state.conf"},
      {"prepare-rollback-state", "Tailscale", "server-state.conf"},
      {"validate-source-state", "Tailscale", "server-state.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " through " + c.link);
    ProgramData data;
    ASSERT_TRUE(data.ok());
    auto elsewhere = harness::ScratchDir::Create("tessel-elsewhere");
    ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error().Message();
    // A complete state file that matches the snapshot waits behind the link, so a program that
    // followed it would succeed. The error can then only come from the refusal of the link.
    WriteBytes((fs::path(elsewhere->path()) / c.behind).string(), PlainStateFile(SourceEntries()));
    fs::path link = fs::path(data.path()) / c.link;
    // Creates only what lies above the link. For "Lumenfield/Tessel" the first level is a real
    // folder and the link is met one step further down.
    fs::create_directories(link.parent_path());
    std::error_code linked;
    fs::create_directory_symlink(elsewhere->path(), link, linked);
    if (linked) GTEST_SKIP() << "cannot plant a link here: " << base::Error::FromSystem(linked).Message();
    const auto behind = Tree(elsewhere->path());
    ExpectRun(data.With({}), {c.command}, Doc(RegisteredSnapshot(true)), ErrorDoc(unreadable));
    // Compares names as well as contents, so a lock file or temporary file made behind the link
    // would be noticed too.
    EXPECT_EQ(Tree(elsewhere->path()), behind);
    EXPECT_TRUE(fs::is_symlink(link)) << "a trusted link is refused, not moved";
  }
}

// The names in `dir` that start with `prefix`.
std::vector<std::string> NamesStartingWith(const std::string& dir, const std::string& prefix) {
  // Looks at this one folder without going deeper. The names come in whatever order the system
  // lists them, so callers should compare the number or emptiness and not a list of several names.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(UTF8Path(dir))) {
    std::string name = UTF8Text(entry.path().filename());
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// A standard user who made the product's folders before the installer, or put
// a link in their place, blocks nothing for good: a privileged run moves the
// folder (or the link) aside unread and unfollowed, makes it afresh, and fails
// at its first step without writing a state file there, since whatever was
// copied in was exposed; the installer's next copy then prepares as usual.
TEST(MigrateTest, UntrustedProductFoldersAreMovedAside) {
  if (harness::RunningUnderWine()) {
    GTEST_SKIP() << "Wine keeps no owners; the Windows decision is tested through its seams";
  }
  struct Case {
    std::string name;
    std::string level;  // under ProgramData
    bool link;
  };
  const std::vector<Case> cases = {
      {"Lumenfield owned by another user", "Lumenfield", false},
      {"Tessel owned by another user", "Lumenfield/Tessel", false},
      {"a link owned by another user at Lumenfield", "Lumenfield", true},
      {"a link owned by another user at Tessel", "Lumenfield/Tessel", true},
  };
  const std::string source = PlainStateFile(SourceEntries());
  const std::string snapshot = Doc(RegisteredSnapshot(true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramData data;
    ASSERT_TRUE(data.ok());
    auto elsewhere = harness::ScratchDir::Create("tessel-elsewhere");
    ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error().Message();
    const fs::path level = UTF8Path(data.path()) / c.level;
    if (c.link) {
      // The link stands at one of two levels, so the part of the path behind it differs: with
      // Lumenfield replaced, the target still needs a Tessel folder of its own to hold the file.
      const std::string behind = c.level == "Lumenfield" ? "Tessel/server-state.conf" : "server-state.conf";
      WriteBytes((fs::path(elsewhere->path()) / behind).string(), source);
      fs::create_directories(level.parent_path());
      std::error_code linked;
      fs::create_directory_symlink(elsewhere->path(), level, linked);
      ASSERT_FALSE(linked) << base::Error::FromSystem(linked).Message();
    } else {
      WriteBytes(data.ProductFile(), source);
    }
    // Done after the content is in place and before the trees are recorded. Giving files away
    // needs privileges, and a test run without them skips here.
    if (auto given = harness::GiveToAnotherUser(UTF8Text(level)); !given) GTEST_SKIP() << given.error().Message();
    const auto behind = Tree(elsewhere->path());
    const auto before = Tree(UTF8Text(level));

    // The first run fails although a usable state file was there, because that file went aside
    // with its folder and the fresh one is empty. The installer has to copy the file again.
    ExpectRun(data.With({}), {"prepare-state"}, snapshot, ErrorDoc("copied device state is unreadable"));
    // What was there lies beside the new folder, as it was.
    const std::string leaf = UTF8Text(level.filename());
    // The old folder or link is renamed within its parent to its own name, ".untrusted-" and a
    // further part. Exactly one such entry may appear, so nothing is lost and nothing is moved
    // twice.
    std::vector<std::string> aside = NamesStartingWith(UTF8Text(level.parent_path()), leaf + ".untrusted-");
    ASSERT_EQ(aside.size(), 1u);
    const fs::path moved = level.parent_path() / aside[0];
    EXPECT_EQ(fs::is_symlink(moved), c.link);
    if (!c.link) {
      // Checked only for a folder. For a link, before lists the target's content, and the
      // comparison of elsewhere below covers that.
      EXPECT_EQ(Tree(UTF8Text(moved)), before);
    }
    EXPECT_EQ(Tree(elsewhere->path()), behind);
    EXPECT_FALSE(fs::is_symlink(level));
    // Looks at the folder that holds the state file, so when Lumenfield was moved aside this also
    // shows that Tessel was made anew inside it.
    EXPECT_TRUE(fs::is_directory(UTF8Path(data.ProductFile()).parent_path()));
    EXPECT_FALSE(fs::exists(UTF8Path(data.ProductFile()))) << "a state file was written into the new folder";

    // The second copy goes into the folders made by the first run, which belong to this user, so
    // the command accepts them and finishes. The repair thus needs no step by hand.
    WriteBytes(data.ProductFile(), source);
    ExpectRun(data.With({}), {"prepare-state"}, snapshot, PreparedDoc(false, false, kMachineKeyText));
  }
}

// A validation moves nothing aside, so a lock that a standard user planted in
// the product's folders before the installer must not hold it up: it reads
// without that lock.
TEST(MigrateTest, PlantedLockDoesNotBlockValidation) {
  if (harness::RunningUnderWine()) {
    GTEST_SKIP() << "Wine keeps no owners; the Windows decision is tested through its seams";
  }
  ProgramData data;
  ASSERT_TRUE(data.ok());
  WriteBytes(data.TailscaleFile(), PlainStateFile(SourceEntries()));
  const fs::path tessel = UTF8Path(data.ProductFile()).parent_path();
  const std::string lock = UTF8Text(tessel / "tailscale-server-state.conf.lock");
  WriteBytes(lock, "");
  // The lock and both folders above it all belong to the other user, so the test holds at
  // whichever of the three levels the program looks at the owner.
  for (const std::string& planted : {lock, UTF8Text(tessel), UTF8Text(tessel.parent_path())}) {
    if (auto given = harness::GiveToAnotherUser(planted); !given) GTEST_SKIP() << given.error().Message();
  }
  ExpectRun(data.With({}), {"validate-source-state"}, Doc(RegisteredSnapshot(true)),
            PreparedDoc(false, false, kMachineKeyText));
}

// prepare-state killed at moments spread over an uninterrupted run: the state
// file is always whole, and the next run ends with the bytes an uninterrupted
// run leaves, with no copy beside it.
TEST(MigrateSlowTest, KilledPreparationsConverge) {
  if (harness::RunningUnderWine()) {
    GTEST_SKIP() << "Wine replaces files its own way; a replacement killed half-way is tested through its seam";
  }
  constexpr int kKills = 30;
  std::map<std::string, std::string> entries = SourceEntries();
  std::string bulk(1 << 20, '\0');
  // Gives bytes that vary along the entry: 0 for i = 0, then 7919 >> 3 = 989, which is 221 in the
  // low byte, then 187. In base64 the 1048576 bytes become 1398104 characters, so the run has a
  // large file to write and a kill has more chance of falling into that time.
  for (size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>((i * 7919) >> 3);
  entries["bulk"] = bulk;
  const std::string source = PlainStateFile(entries);
  const std::string snapshot = Doc(RegisteredSnapshot(true));
  const std::string prepared = PreparedDoc(false, false, kMachineKeyText);
  // What may lie beside the state file once a run is over.
  auto leftovers = [](const std::string& dir) {
    // Lists whatever is neither the state file nor its lock. The lock is expected to stay, so any
    // other name is a temporary copy that the last run should have removed.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(UTF8Path(dir))) {
      std::string name = UTF8Text(entry.path().filename());
      if (name != "server-state.conf" && name != "server-state.conf.lock") names.push_back(name);
    }
    return names;
  };

  ProgramData data;
  ASSERT_TRUE(data.ok());
  const std::string dir = UTF8Text(UTF8Path(data.ProductFile()).parent_path());
  WriteBytes(data.ProductFile(), source);
  auto started = std::chrono::steady_clock::now();
  ExpectRun(data.With({}), {"prepare-state"}, snapshot, prepared);
  const auto uninterrupted = std::chrono::steady_clock::now() - started;
  // The bytes every later run must reach. They are taken from a real run and not built by the
  // test, so the comparison holds whatever formatting the program uses.
  const std::optional<std::string> want = ReadBytes(data.ProductFile());
  ASSERT_TRUE(want.has_value());

  int killed_early = 0;
  // The kills fall in the middle of 30 equal slices of the measured time: at 1/60 of it for i = 0,
  // 3/60 for i = 1, and 59/60 for the last. The machine's speed cancels out, as the delay is a
  // share of a run measured on it.
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    // Puts the unprepared content back, so that each killed run has the whole work to do and does
    // not find the result of the round before.
    WriteBytes(data.ProductFile(), source);
    harness::ProcessOptions o;
    o.program = harness::ProgramPath("tessel-migrate");
    o.args = {"prepare-state"};
    o.env = data.With({});
    o.stdin_data = snapshot;
    // A run the test kills tells nothing of the program's documents (it may
    // be killed after printing one): it is left out of the run record.
    std::optional<harness::ScopedEnv> unrecorded;
    unrecorded.emplace("TESSEL_TEST_DOCUMENT_RECORD", std::nullopt);
    auto p = harness::Process::Start(o);
    // Ended as soon as the process has started, so the complete run further down is recorded
    // again.
    unrecorded.reset();
    ASSERT_TRUE(p.has_value()) << p.error().Message();
    // The moment of the kill, spread evenly over the uninterrupted run.
    std::this_thread::sleep_for(uninterrupted * (2 * i + 1) / (2 * kKills));
    p->Kill();
    auto status = p->Wait(base::Deadline::After(kMigrateLimit));
    ASSERT_TRUE(status.has_value()) << status.error().Message();
    // A run that finished before the kill ends with 0 and is not counted. The number is only
    // printed, as it depends on timing and no particular value can be demanded.
    if (*status != 0) ++killed_early;

    auto file = ReadBytes(data.ProductFile());
    ASSERT_TRUE(file.has_value()) << "the state file is gone";
    std::map<std::string, std::string> encoded;
    // The file may hold the old or the new content, depending on the moment of the kill, so only
    // its being a complete JSON object is checked. Half a file would not parse.
    EXPECT_TRUE(json::Unmarshal(*file, encoded).has_value()) << "the state file is not whole";
    ExpectRun(data.With({}), {"prepare-state"}, snapshot, prepared);
    // Holds in either case: from the old content the run does the work, and from the new content a
    // second preparation must change nothing.
    EXPECT_EQ(ReadBytes(data.ProductFile()), want);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  }
  std::cout << kKills << " kills over " << std::chrono::duration_cast<std::chrono::milliseconds>(uninterrupted).count()
            << " ms: " << killed_early << " ended the run before it finished\n";
}

// A replacement that half failed (the system took the old file away but could
// not move the new one in) leaves the whole state only under a temporary
// name. prepare-state finishes that move when exactly one whole copy waits,
// and refuses to choose between several; the Tailscale service's folder is
// never touched.
TEST(MigrateTest, StrandedCopyIsFinished) {
  const std::string whole = PlainStateFile(SourceEntries());
  // The first half of the text lacks at least its closing brace, so it does not parse and can be
  // told from a whole copy.
  const std::string partial = whole.substr(0, whole.size() / 2);
  const std::string snapshot = Doc(RegisteredSnapshot(true));
  const std::string prepared = PreparedDoc(false, false, kMachineKeyText);
  const std::string unreadable = ErrorDoc("copied device state is unreadable");
  struct Case {
    std::string name;
    std::string command;
    std::map<std::string, std::string> beside;  // temporary files by name
    std::string out;
  };
  // The state file itself is missing in each case. A copy's name is the file's name with ".tmp"
  // and then digits or nothing, so ".tmpx1" is left alone even though its content is whole. With
  // one whole and one partial copy the partial one does not count as a choice.
  const std::vector<Case> cases = {
      {"one copy of a write", "prepare-state", {{"server-state.conf.tmp8123456", whole}}, prepared},
      {"one copy of a conversion", "prepare-state", {{"server-state.conf.tmp", whole}}, prepared},
      {"one whole copy and a partial one",
       "prepare-state",
       {{"server-state.conf.tmp11", whole}, {"server-state.conf.tmp12", partial}},
       prepared},
      {"two whole copies",
       "prepare-state",
       {{"server-state.conf.tmp11", whole}, {"server-state.conf.tmp", whole}},
       unreadable},
      {"only a partial copy", "prepare-state", {{"server-state.conf.tmp11", partial}}, unreadable},
      {"a name that is not a copy's", "prepare-state", {{"server-state.conf.tmpx1", whole}}, unreadable},
      {"the Tailscale folder, validating", "validate-source-state", {{"server-state.conf.tmp11", whole}}, unreadable},
      {"the Tailscale folder, rolling back",
       "prepare-rollback-state",
       {{"server-state.conf.tmp11", whole}},
       unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramData data;
    ASSERT_TRUE(data.ok());
    const std::string file = c.command == "prepare-state" ? data.ProductFile() : data.TailscaleFile();
    const fs::path dir = UTF8Path(file).parent_path();
    // Needed for a case whose folder would otherwise exist only through its temporary files, and
    // it must be there before the tree is recorded.
    fs::create_directories(dir);
    for (const auto& [name, content] : c.beside) WriteBytes(UTF8Text(dir / name), content);
    const auto before = Tree(UTF8Text(dir));
    ExpectRun(data.With({}), {c.command}, snapshot, c.out);
    if (c.out == prepared) {
      auto written = ReadBytes(file);
      ASSERT_TRUE(written.has_value());
      EXPECT_EQ(StateEntries(*written)["server-mode-start-key"], kProfileKey);
      // No temporary name may remain after a success, so the partial copy beside the whole one has
      // to be removed as well.
      EXPECT_EQ(NamesStartingWith(UTF8Text(dir), "server-state.conf.tmp"), std::vector<std::string>{});
    } else {
      auto after = Tree(UTF8Text(dir));
      // Only prepare-state leaves a lock in this folder. For the two Tailscale cases there is
      // nothing to erase, and the comparison then also shows that no lock was put there.
      after.erase("server-state.conf.lock");  // the lock stays, by design
      EXPECT_EQ(after, before);
    }
  }
}

// Copies that killed writes left beside a whole product state file are removed
// by the next writing run, whether or not it writes; the Tailscale service's
// folder keeps whatever lies in it.
TEST(MigrateTest, StaleCopiesBesideAWholeFileAreRemoved) {
  const std::string whole = PlainStateFile(SourceEntries());
  // The three forms a leftover name can take here: with digits, without them, and a temporary copy
  // of a temporary copy. The removal has to recognise the last form too.
  const std::vector<std::string> stale = {"server-state.conf.tmp4242", "server-state.conf.tmp",
                                          "server-state.conf.tmp.tmp77"};
  struct Case {
    std::string command;
    std::string snapshot;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"prepare-state", Doc(RegisteredSnapshot(true)), true},
      {"prepare-state", "null", true},  // an unregistered source: nothing to write
      {"validate-source-state", Doc(RegisteredSnapshot(true)), false},
      {"prepare-rollback-state", Doc(RegisteredSnapshot(true)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.snapshot.substr(0, 10));
    ProgramData data;
    ASSERT_TRUE(data.ok());
    const std::string file = c.command == "prepare-state" ? data.ProductFile() : data.TailscaleFile();
    const fs::path dir = UTF8Path(file).parent_path();
    WriteBytes(file, whole);
    // Only the first 20 bytes of the file, as a write cut short would leave. The whole file beside
    // them makes them useless, so they can be removed without looking for a state to rescue.
    for (const std::string& name : stale) WriteBytes(UTF8Text(dir / name), whole.substr(0, 20));
    ExpectRun(data.With({}), {c.command}, c.snapshot, PreparedDoc(false, false, kMachineKeyText));
    // Checks the number of names and not the list, whose order is not fixed. For the Tailscale
    // folder all three must still be there after a successful run, even one that rewrote the state
    // file.
    EXPECT_EQ(NamesStartingWith(UTF8Text(dir), "server-state.conf.tmp").size(), c.removed ? 0u : stale.size());
  }
}

TEST(MigrateTest, MalformedKnobStopsBeforeAnything) {
  ProgramData data;
  ASSERT_TRUE(data.ok());
  auto sim = StartSim({Scenario(kSourceWithFile, kReplacement), "both", data.path()});
  ASSERT_TRUE(sim);
  const auto files = Tree(data.path());
  struct Case {
    Env knobs;
    std::string reported;
  };
  // The text reported is the knob's name and its value in quotes. It is pasted into a regular
  // expression further down without escaping, so a new case must not use characters that have a
  // meaning there.
  for (const Case& c : std::vector<Case>{
           {{{"TS_DEBUG_TPM", "maybe"}}, R"(TS_DEBUG_TPM value "maybe")"},
           {{{"TS_DEBUG_ROUTECHECK", "yes"}}, R"(TS_DEBUG_ROUTECHECK value "yes")"},
           // The common knobs come first.
           {{{"TS_DEBUG_TPM", "maybe"}, {"TS_DEBUG_CRASH_ON_UNEXPECTED", "x"}},
            R"(TS_DEBUG_CRASH_ON_UNEXPECTED value "x")"},
       }) {
    SCOPED_TRACE(c.reported);
    for (const std::string command : {"inspect-tailscale", "prepare-rollback-state", "restore-source-mode"}) {
      SCOPED_TRACE(command);
      Env env = data.With(sim->Env());
      // Added behind the simulator's own variables, so the service stays reachable and the stop
      // cannot be blamed on a missing one.
      env.insert(env.end(), c.knobs.begin(), c.knobs.end());
      auto run = RunMigrate(env, {command}, Doc(RegisteredSnapshot(false)));
      ASSERT_TRUE(run.has_value()) << run.error().Message();
      // Unlike every other failure in these tests, this one prints no error document. The check
      // comes before the commands, and the report is a log line with date and time on standard
      // error.
      EXPECT_EQ(run->out, "");
      EXPECT_EQ(run->exit_code, 1);
      EXPECT_TRUE(std::regex_match(run->err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"
                                                        R"(invalid boolean environment variable )" +
                                                        c.reported + R"(\n)")))
          << run->err;
    }
  }
  EXPECT_EQ(ServiceRequestLines(*sim), std::vector<std::string>{});
  EXPECT_EQ(Tree(data.path()), files);
  StopSim(*sim);
}

TEST(MigrateTest, WellFormedTPMKnobIsAccepted) {
  auto sim = StartSim({Scenario(kReplacement, ""), "tailscale", ""});
  ASSERT_TRUE(sim);
  // Different spellings of false that a boolean knob accepts. The knob must then have no effect on
  // an inspection, and nothing may appear on standard error.
  for (const std::string value : {"false", "0", "F"}) {
    SCOPED_TRACE(value);
    Env env = sim->Env();
    env.emplace_back("TS_DEBUG_TPM", value);
    ExpectRun(env, {"inspect-tailscale"}, "", Doc(RegisteredSnapshot(false)));
  }
  StopSim(*sim);
}

// An installer that starts a snapshot and then sends nothing more, keeping
// standard input open: the snapshot cannot be read within the program's
// 12-second bound, and neither the service nor a state file is touched.
TEST(MigrateSlowTest, UnfinishedSnapshotEndsAtTheReadLimit) {
  ProgramData data;
  ASSERT_TRUE(data.ok());
  auto sim = StartSim({Scenario(kSourceWithFile, kReplacement), "both", data.path()});
  ASSERT_TRUE(sim);
  const auto files = Tree(data.path());
  std::string started = Doc(RegisteredSnapshot(true));
  // Half of the document has no closing brace, so the value stays incomplete for as long as the
  // pipe is open.
  started.resize(started.size() / 2);
  // One command that would ask a service and one that would write a state file, so the checks
  // after the loop cover both kinds of effect.
  for (const std::string command : {"verify", "prepare-rollback-state"}) {
    SCOPED_TRACE(command);
    harness::ProcessOptions p;
    p.program = harness::ProgramPath("tessel-migrate");
    p.args = {command};
    p.env = data.With(sim->Env());
    auto start = std::chrono::steady_clock::now();
    auto process = harness::Process::Start(std::move(p));
    ASSERT_TRUE(process.has_value()) << process.error().Message();
    ASSERT_TRUE(process->WriteStdin(started).has_value());
    auto code = process->Wait(base::Deadline::After(kMigrateLimit));
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(code.has_value()) << code.error().Message();
    EXPECT_EQ(process->Stdout(), kInvalidSnapshot);
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(process->Stderr(), "");
    // The lower bound leaves a second of tolerance below the 12-second limit and shows that the
    // program did wait for more input. The upper one allows for a slow machine but stays under the
    // 60 seconds after which the test itself would give up.
    EXPECT_GE(elapsed, seconds(11));
    EXPECT_LE(elapsed, seconds(40));
  }
  EXPECT_EQ(ServiceRequestLines(*sim), std::vector<std::string>{});
  EXPECT_EQ(Tree(data.path()), files);
  StopSim(*sim);
}

// A writing run leaves its lock file in the product's directory, none in the
// Tailscale service's; a reading run before any writer creates nothing.
TEST(MigrateTest, LockFilesOfTheStateFiles) {
  ProgramData data;
  ASSERT_TRUE(data.ok());
  const std::string snapshot = Doc(RegisteredSnapshot(true));
  const std::string prepared = PreparedDoc(false, false, kMachineKeyText);
  WriteBytes(data.TailscaleFile(), PlainStateFile(SourceEntries()));
  const auto before = Tree(data.path());
  ExpectRun(data.With({}), {"validate-source-state"}, snapshot, prepared);
  // The validation runs before any writer, when the product's folders do not exist. It has to do
  // without a lock, since creating one would mean creating those folders.
  EXPECT_EQ(Tree(data.path()), before);

  ExpectRun(data.With({}), {"prepare-rollback-state"}, snapshot, prepared);
  auto files = Tree(data.path());
  EXPECT_EQ(files["Lumenfield/Tessel/tailscale-server-state.conf.lock"], "");
  ExpectRun(data.With({}), {"validate-source-state"}, snapshot, prepared);
  // Equality shows that the lock is really on disk and that a validation after a writer neither
  // removes it nor adds anything of its own.
  EXPECT_EQ(Tree(data.path()), files);

  WriteBytes(data.ProductFile(), PlainStateFile(SourceEntries()));
  ExpectRun(data.With({}), {"prepare-state"}, snapshot, prepared);
  files = Tree(data.path());
  // erase returns the number of names removed, so 1 proves that the lock was there. Taking both
  // locks out leaves the list below with the state files and their folders.
  EXPECT_EQ(files.erase("Lumenfield/Tessel/server-state.conf.lock"), 1u);
  EXPECT_EQ(files.erase("Lumenfield/Tessel/tailscale-server-state.conf.lock"), 1u);
  std::vector<std::string> names;
  for (const auto& [name, content] : files) names.push_back(name);
  // The list is in order because it comes from a map. It has no lock under Tailscale and no
  // temporary file in either folder.
  EXPECT_EQ(names, (std::vector<std::string>{"Lumenfield", "Lumenfield/Tessel", "Lumenfield/Tessel/server-state.conf",
                                             "Tailscale", "Tailscale/server-state.conf"}));
}

// Runs started together, as an installer that retries a step or a tray
// program checking the Tailscale file while the installer prepares it: the
// commands all at once on one file, for several rounds, each from the same
// source content. Every run must succeed, and the file end as one run of the
// writer alone leaves it.
struct ConcurrentRuns {
  // The commands of one round, started in this order without waiting in between. A name may occur
  // several times, and all of them must work on the file that product_file selects.
  std::vector<std::string> commands;
  // The command whose single run sets the expected bytes. It must be one that changes the source,
  // which the helper asserts before it starts the rounds.
  std::string writer;
  bool product_file;
};

void ExpectConcurrentRuns(const ConcurrentRuns& c) {
  constexpr int kRounds = 10;
  const std::string snapshot = Doc(RegisteredSnapshot(true));
  const std::string prepared = PreparedDoc(false, false, kMachineKeyText);
  const std::string source = PlainStateFile(SourceEntries());
  auto fileOf = [&](const ProgramData& d) { return c.product_file ? d.ProductFile() : d.TailscaleFile(); };

  std::optional<std::string> alone;
  {
    // In a block of its own because ProgramData changes a variable of this process. This one ends
    // its setting and removes its folder before the shared one below is made.
    ProgramData single;
    ASSERT_TRUE(single.ok());
    WriteBytes(fileOf(single), source);
    ExpectRun(single.With({}), {c.writer}, snapshot, prepared);
    alone = ReadBytes(fileOf(single));
  }
  ASSERT_TRUE(alone.has_value());
  ASSERT_NE(alone, source) << "a single run changed nothing, so the rounds would show nothing";

  ProgramData data;
  ASSERT_TRUE(data.ok());
  int failed_runs = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteBytes(fileOf(data), source);
    // All processes of a round are started before the first is waited for, so that they overlap.
    // Waiting inside the starting loop would run them one after another and test nothing about the
    // lock.
    std::vector<harness::Process> runs;
    for (const std::string& command : c.commands) {
      harness::ProcessOptions p;
      p.program = harness::ProgramPath("tessel-migrate");
      p.args = {command};
      p.env = data.With({});
      p.stdin_data = snapshot;
      auto started = harness::Process::Start(std::move(p));
      ASSERT_TRUE(started.has_value()) << started.error().Message();
      runs.push_back(std::move(*started));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(c.commands[i] + " #" + std::to_string(i));
      auto code = runs[i].Wait(base::Deadline::After(kMigrateLimit));
      ASSERT_TRUE(code.has_value()) << code.error().Message();
      EXPECT_EQ(runs[i].Stdout(), prepared);
      EXPECT_EQ(*code, 0);
      EXPECT_EQ(runs[i].Stderr(), "");
      // Counted besides the expectations, so that the summary after all rounds shows how often a
      // run failed; a failure that depends on timing may hit only a few of them.
      if (*code != 0 || runs[i].Stdout() != prepared) ++failed_runs;
    }
    // However many writers ran, the file must equal the result of one alone. The later ones
    // therefore have to recognise prepared content and leave its bytes unchanged.
    EXPECT_EQ(ReadBytes(fileOf(data)), alone);
  }
  EXPECT_EQ(failed_runs, 0) << "of " << kRounds * c.commands.size() << " runs";
}

TEST(MigrateSlowTest, ConcurrentPreparationsOfTheCopy) {
  // Eight writers on one file for ten rounds make 80 runs. Each has to wait for its turn and then
  // succeed; giving up because another run holds the lock would count as a failure.
  ExpectConcurrentRuns({std::vector<std::string>(8, "prepare-state"), "prepare-state", /*product_file=*/true});
}

// Four writers and four readers take turns in the starting order. A reader may see the source or
// the prepared file, and both must pass its checks and give the same answer, but it must not see a
// half-written one or be refused because a writer is at work.
TEST(MigrateSlowTest, ValidationsDuringRollBackPreparations) {
  std::vector<std::string> commands;
  for (int i = 0; i < 4; ++i) {
    commands.push_back("prepare-rollback-state");
    commands.push_back("validate-source-state");
  }
  ExpectConcurrentRuns({commands, "prepare-rollback-state", /*product_file=*/false});
}

}  // namespace
