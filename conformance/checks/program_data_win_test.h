#pragma once

// The checks' own ProgramData, a registered computer's state in it, and the
// tessel-migrate runs on it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/encoding.h"
#include "base/result.h"
#include "base/utf16.h"
#include "conformance/scratch.h"
#include "harness/env.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "harness/scratch_dir.h"
#include "internal/migration/migration.h"
#include "ipn/prefs.h"
#include "json/json.h"
#include "types/key/machine.h"
#include "types/key/node.h"
#include "types/persist/persist.h"

namespace conformance {

inline base::Result<harness::ScratchDir> NewDir() { return harness::ScratchDir::Create("TesselConf"); }

// A folder standing in for ProgramData, made like the real one, named to this
// process and to the programs it starts.
class OwnProgramData {
 public:
  static base::Result<std::unique_ptr<OwnProgramData>> Create() {
    harness::ScratchDir dir = TRY(NewDir());
    std::string path = dir.Join("ProgramData");
    TRY(MakeDirectoryLikeProgramData(path));
    return std::unique_ptr<OwnProgramData>(new OwnProgramData(std::move(dir), std::move(path)));
  }

  const std::string& path() const { return path_; }
  std::string StateDir() const { return path_ + "\\Lumenfield\\Tessel"; }
  std::string ProductFile() const { return StateDir() + "\\server-state.conf"; }
  std::vector<std::pair<std::string, std::string>> Env() const { return {{"ProgramData", path_}}; }

 private:
  OwnProgramData(harness::ScratchDir dir, std::string path)
      : dir_(std::move(dir)), path_(std::move(path)), env_("ProgramData", path_) {}
  harness::ScratchDir dir_;
  std::string path_;
  // Wine hands a child this process's value whatever the child was given.
  harness::ScopedEnv env_;
};

inline harness::ProcessOptions PrepareState(const OwnProgramData& data, const std::string& snapshot) {
  harness::ProcessOptions o;
  o.program = harness::ProgramPath("tessel-migrate");
  o.args = {"prepare-state"};
  o.env = data.Env();
  o.stdin_data = snapshot;
  return o;
}

inline base::Result<void> PutFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(base::ToUTF16(path)).parent_path(), ec);
  return base::WriteFilePlain(path, base::AsBytes(content), 0600);
}

// A registered computer's product state file and the snapshot that matches
// it, for prepare-state runs that rewrite the file.
struct Migration {
  std::map<std::string, std::string> entries;
  std::string snapshot;

  // The entries in the store's plain form: one member an entry, values in base64.
  std::string PlainFile() const {
    std::string file = "{";
    for (const auto& [name, value] : entries) {
      file +=
          (file.size() > 1 ? ",\n  \"" : "\n  \"") + name + "\": \"" + base::Base64Encode(base::AsBytes(value)) + "\"";
    }
    return file + "\n}";
  }
};

inline std::array<uint8_t, 32> Bytes32(uint8_t first) {
  std::array<uint8_t, 32> b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

inline base::Result<Migration> RegisteredMigration(size_t bulk_size) {
  const key::MachinePrivate machine = key::MachinePrivate::FromRaw(Bytes32(0x21));
  const key::NodePrivate node = key::NodePrivate::FromRaw(Bytes32(0x41));
  ipn::Prefs prefs;
  prefs.ControlURL = "https://control.example.com";
  prefs.WantRunning = true;
  migration::Snapshot s;
  s.State = "Running";
  s.Online = true;
  s.Version = "1.0.0-conformance";
  s.ControlURL = prefs.ControlURL;
  s.ProfileKey = "profile-conf1";
  s.DeviceID = "nConf1";
  s.NodeID = 41;
  s.NodeKey = node.Public().String();
  s.NetworkID = 4004;
  s.Hostname = "conf-1";
  s.DNSName = "conf-1.example.ts.net.";
  s.Addresses = std::vector<std::string>{"100.64.0.41"};
  s.PrefsHash = migration::PrefsHash(prefs);
  s.Unattended = true;
  persist::Persist identity;
  identity.PrivateNodeKey = node;
  identity.NodeID = tailcfg::StableNodeID(s.DeviceID);
  identity.UserProfile.ID = tailcfg::UserID(static_cast<int64_t>(s.NetworkID));
  prefs.Persist = identity;
  std::string bulk(bulk_size, '\0');
  for (size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>((i * 7919) >> 3);
  std::map<std::string, std::string> entries = {{"_machinekey", machine.MarshalText()},
                                                {s.ProfileKey, TRY(json::Marshal(prefs))}};
  if (!bulk.empty()) entries["bulk"] = bulk;
  return Migration{std::move(entries), TRY(json::Marshal(s))};
}

}  // namespace conformance
