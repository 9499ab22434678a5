#pragma once

// What the checks on owners, access lists, planted files and locks share: a
// ProgramData of their own, the programs they run in it, and the documents
// those programs read and print.

#include <windows.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/deadline.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/utf16.h"
#include "conformance/accounts.h"
#include "conformance/checks/program_data_win_test.h"
#include "conformance/names.h"
#include "conformance/scratch.h"
#include "conformance/security.h"
#include "harness/env.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "harness/scratch_dir.h"
#include "internal/migration/migration.h"
#include "json/json.h"
#include "paths/paths.h"
#include "types/key/machine.h"
#include "util/winutil/owner.h"
#include "util/winutil/owner_win.h"

#include <gtest/gtest.h>

namespace conformance::checks {

using Env = std::vector<std::pair<std::string, std::string>>;

// Well past the programs' own 12-second limit on their input.
inline constexpr auto kProgramLimit = std::chrono::seconds(60);

inline constexpr std::string_view kAdministrators = "S-1-5-32-544";
inline constexpr std::string_view kUsers = "S-1-5-32-545";
inline constexpr std::string_view kLocalSystem = "S-1-5-18";

inline const std::string kUnreadable = "{\"error\":\"copied device state is unreadable\"}\n";

// The places in a ProgramData of the checks' own.
inline std::string Below(const OwnProgramData& data, std::initializer_list<std::string_view> parts) {
  std::string out = data.path();
  for (std::string_view p : parts) out = paths::JoinPath(out, p);
  return out;
}
inline std::string Lumenfield(const OwnProgramData& data) { return Below(data, {"Lumenfield"}); }
inline std::string ProductLock(const OwnProgramData& data) {
  return Below(data, {"Lumenfield", "Tessel", "server-state.conf.lock"});
}
inline std::string TailscaleLock(const OwnProgramData& data) {
  return Below(data, {"Lumenfield", "Tessel", "tailscale-server-state.conf.lock"});
}
inline std::string TailscaleFile(const OwnProgramData& data) { return Below(data, {"Tailscale", "server-state.conf"}); }

// The options of one tessel-migrate run in `data`.
inline harness::ProcessOptions MigrateRun(const OwnProgramData& data, std::string command, std::string input) {
  harness::ProcessOptions o;
  o.program = harness::ProgramPath("tessel-migrate");
  o.args = {std::move(command)};
  o.env = data.Env();
  o.stdin_data = std::move(input);
  return o;
}

inline base::Result<harness::RunResult> RunHere(harness::ProcessOptions o) {
  return harness::RunProgram(std::move(o), base::Deadline::After(kProgramLimit));
}

// Who runs a program for a check: this elevated process, or LocalSystem.
struct Runner {
  std::string name;
  std::function<base::Result<harness::RunResult>(harness::ProcessOptions)> run;
};
inline std::vector<Runner> ElevatedAndLocalSystem() {
  return {
      {"elevated administrator", RunHere},
      {"LocalSystem",
       [](harness::ProcessOptions o) { return RunAsLocalSystem(std::move(o), base::Deadline::After(kProgramLimit)); }},
  };
}

// A snapshot that names no device and no profile: a run that reads a state
// file then prints its machine key and writes nothing.
inline std::string BareSnapshot() { return json::Marshal(migration::Snapshot{}).value() + "\n"; }

// A machine key of the checks' own; its public key in a run's output proves
// that the run read the state file holding it.
inline key::MachinePrivate CheckMachineKey() {
  std::array<uint8_t, 32> raw{};
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(0xa0 + i);
  return key::MachinePrivate::FromRaw(raw);
}

// A plain state file holding only CheckMachineKey().
inline std::string StateFileWithCheckKey() {
  const std::string text = CheckMachineKey().MarshalText();
  return "{\"_machinekey\":\"" + base::Base64Encode(base::AsBytes(text)) + "\"}";
}

// What a run that read StateFileWithCheckKey() prints.
inline std::string PreparedWithCheckKey() {
  return "{\"encrypted\":false,\"hardware_attestation\":false,\"machine_key\":\"" +
         CheckMachineKey().Public().String() + "\"}\n";
}

inline base::Result<void> WriteText(const std::string& path, std::string_view text) {
  return base::WriteFilePlain(path, base::AsBytes(text), 0644);
}

inline base::Result<void> MakeDirectory(const std::string& path) {
  if (!CreateDirectoryW(base::ToUTF16(path).c_str(), nullptr)) {
    return base::Error::FromWindowsError(GetLastError(), "create " + path);
  }
  return {};
}

// Whether the owner rule trusts `sid`, with its reason when it does not.
inline ::testing::AssertionResult Trusted(const std::string& sid) {
  auto r = winutil::IsTrustedOwner(sid);
  if (!r) return ::testing::AssertionFailure() << sid << ": " << r.error().Message();
  if (!*r) return ::testing::AssertionFailure() << sid << " is not a trusted owner";
  return ::testing::AssertionSuccess() << sid << " is a trusted owner";
}

// Whether `sid` is in the local Administrators group, directly or through a group.
inline ::testing::AssertionResult InAdministrators(const std::string& sid) {
  auto r = winutil::isLocalAdministratorsMember(sid);
  if (!r) return ::testing::AssertionFailure() << sid << ": " << r.error().Message();
  if (!*r) return ::testing::AssertionFailure() << sid << " is not in Administrators";
  return ::testing::AssertionSuccess() << sid << " is in Administrators";
}

// Whether `path` itself is owned by `sid`.
inline ::testing::AssertionResult OwnedBy(const std::string& path, const std::string& sid) {
  auto security = ReadSecurity(path);
  if (!security) return ::testing::AssertionFailure() << security.error().Message();
  if (security->Owner != sid) return ::testing::AssertionFailure() << path << " is owned by " << security->Owner;
  return ::testing::AssertionSuccess() << path << " is owned by " << sid;
}

// Every file and directory below `dir`, `dir` itself not included.
inline base::Result<std::vector<std::string>> TreeBelow(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& name : TRY(base::ReadDirNames(dir))) {
    std::string path = paths::JoinPath(dir, name);
    out.push_back(path);
    if (TRY(base::Stat(path)).kind == base::FileKind::kDirectory) {
      for (std::string& below : TRY(TreeBelow(path))) out.push_back(std::move(below));
    }
  }
  return out;
}

}  // namespace conformance::checks
