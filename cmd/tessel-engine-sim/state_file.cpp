/*
 * Turns a scenario into the saved state of a simulated service and writes it to disk. StateEntries
 * does the encoding and touches no file. WriteStateFile calls it first, so a scenario without an
 * identity fails before the old file is removed.
 */
#include "cmd/tessel-engine-sim/state_file.h"

#include "base/file.h"
#include "base/format.h"
#include "base/log.h"
#include "ipn/store/store.h"
#include "json/json.h"

namespace enginesim {

namespace {

constexpr std::string_view kMachineKeyEntry = "_machinekey";

}  // namespace

base::Result<std::map<std::string, std::string>> StateEntries(const EndpointScenario& e) {
  if (!e.identity) return base::Error("a state file needs an identity");
  // A copy, so filling in Persist doesn't change the caller's scenario.
  ipn::Prefs saved = e.prefs;
  if (!saved.Persist) saved.Persist = IdentityPersist(*e.identity);
  auto prefs = json::Marshal(saved);
  if (!prefs) return base::Errorf("encoding the saved preferences: %w", prefs.error());
  std::map<std::string, std::string> entries;
  entries[std::string(kMachineKeyEntry)] = e.identity->machine_private.MarshalText();
  entries[e.current_profile.Key] = std::move(*prefs);
  return entries;
}

base::Result<void> WriteStateFile(const std::string& path, const EndpointScenario& e) {
  auto entries = TRY(StateEntries(e));
  // The file holds this scenario's state and nothing left from earlier runs.
  auto removed = base::RemoveFile(path);
  // No file at the path is normal on a first run. Any other failure, such as a directory there,
  // stops before the store is opened.
  if (!removed && !removed.error().Is(base::kErrNotExist)) {
    return base::Errorf("removing the old state file: %w", removed.error());
  }
  auto opened = store::NewFileStore(base::DiscardLog(), path);
  if (!opened) return base::Errorf("opening the state file: %w", opened.error());
  for (const auto& [key, value] : entries) {
    auto written = (*opened)->WriteState(key, base::Bytes(value.begin(), value.end()));
    if (!written) return base::Errorf("writing state entry %q: %w", key, written.error());
  }
  return {};
}

}  // namespace enginesim
