#include <memory>
#include <string>

#include "base/file.h"
#include "base/log.h"
#include "internal/migration/messages.h"
#include "internal/migration/migration.h"
#include "internal/migration/raw_object.h"
#include "internal/migration/state_dir_internal.h"
#include "ipn/store/store.h"
#include "json/json.h"
#include "paths/paths.h"
#include "paths/statelock.h"
#include "types/key/key.h"

namespace migration {

namespace {

constexpr std::string_view kMachineKeyEntry = "_machinekey";
constexpr std::string_view kStartKeyEntry = "server-mode-start-key";
constexpr std::string_view kSealedPrefix = "tpmseal:";

// An entry's bytes as text; an entry without bytes reads as empty text.
std::string entryText(const store::Value& value) {
  return value.has_value() ? std::string(base::AsText(*value)) : std::string();
}

bool hasSealedMembers(const RawObject& file) {
  return file.contains("key") && file.contains("nonce") && file.contains("data");
}

// Without writing, a sealed file must already be in the store's sealed form:
// any further member would make opening it convert (and so rewrite) the file.
bool opensWithoutConversion(const RawObject& file) { return file.size() == 3; }

// The saved profile with its persisted identity prepared to take a stored
// attestation key of this platform's kind.
base::Result<ipn::Prefs> decodeSavedProfile(std::string_view text) {
  ipn::Prefs prefs;
  prefs.Persist.emplace();
  prefs.Persist->AttestationKey = key::NewEmptyHardwareAttestationKey();
  TRY(json::Unmarshal(text, prefs));
  return prefs;
}

bool identityMatches(const ipn::Prefs& prefs, const Snapshot& snapshot) {
  if (!prefs.Persist.has_value()) return false;
  const persist::Persist& saved = *prefs.Persist;
  if (saved.NodeID.value != snapshot.DeviceID) return false;
  if (static_cast<uint64_t>(saved.UserProfile.ID.value) != snapshot.NetworkID) return false;
  // Checked before Public, which refuses a zero key.
  if (saved.PrivateNodeKey.IsZero()) return false;
  return saved.PrivateNodeKey.Public().String() == snapshot.NodeKey;
}

bool hasAttestationKey(const ipn::Prefs& prefs) {
  return prefs.Persist.has_value() && prefs.Persist->AttestationKey != nullptr &&
         !prefs.Persist->AttestationKey->IsZero();
}

// Switches the saved profile to unattended mode and names it as the profile to start.
base::Result<void> makeUnattended(store::StateStore& state, const std::string& profile_key,
                                  std::string_view profile_text) {
  auto profile = ParseRawObject(profile_text);
  if (!profile) return Failure(Message::kProfileNotObject);
  profile->insert_or_assign("ForceDaemon", "true");
  auto encoded = EncodeRawObject(*profile);
  if (!encoded) return Failure(Message::kCannotEncodeProfile);
  if (auto saved = state.WriteState(profile_key, base::Bytes(encoded->begin(), encoded->end())); !saved) {
    return Failure(Message::kCannotSaveProfile, std::move(saved).error());
  }
  if (auto set = state.WriteState(std::string(kStartKeyEntry), base::Bytes(profile_key.begin(), profile_key.end()));
      !set) {
    return Failure(Message::kCannotSetStartupProfile, std::move(set).error());
  }
  return {};
}

// The steps of Prepare; `out` gathers the results as they are established, so
// that an early failure still reports what was found before it.
base::Result<void> prepareInto(Prepared& out, const std::string& path, bool writing, const Snapshot& snapshot) {
  if (auto ready = PrepareStateDir(path, writing); !ready) {
    return Failure(Message::kStateUnreadable, std::move(ready).error());
  }
  auto content = paths::ReadStateFile(path);
  if (!content) return Failure(Message::kStateUnreadable, std::move(content).error());
  auto file = ParseRawObject(base::AsText(*content));
  if (!file || file->empty()) return Failure(Message::kStateInvalid);
  out.Encrypted = hasSealedMembers(*file);
  if (out.Encrypted && !writing && !opensWithoutConversion(*file)) return Failure(Message::kStateNotOpened);

  auto opened = store::New(base::DiscardLog(), out.Encrypted ? std::string(kSealedPrefix) + path : path);
  if (!opened) return Failure(Message::kStateNotOpened, std::move(opened).error());
  store::StateStore& state = **opened;

  auto machine_entry = state.ReadState(std::string(kMachineKeyEntry));
  if (!machine_entry) return Failure(Message::kNoMachineIdentity);
  key::MachinePrivate machine_key;
  if (!machine_key.UnmarshalText(entryText(*machine_entry)) || machine_key.IsZero()) {
    return Failure(Message::kMachineIdentityInvalid);
  }
  out.MachineKey = machine_key.Public().String();

  if (snapshot.DeviceID.empty() && snapshot.ProfileKey.empty()) return {};
  if (snapshot.ProfileKey.empty()) return Failure(Message::kProfileUnidentified);

  auto profile_entry = state.ReadState(snapshot.ProfileKey);
  if (!profile_entry) return Failure(Message::kProfileAbsent);
  const std::string profile_text = entryText(*profile_entry);
  auto prefs = decodeSavedProfile(profile_text);
  if (!prefs) return Failure(Message::kProfileUndecodable);
  if (prefs->ControlURL != snapshot.ControlURL || PrefsHash(*prefs) != snapshot.PrefsHash) {
    return Failure(Message::kProfileDiffers);
  }

  bool hardware_attestation = false;
  if (!snapshot.DeviceID.empty()) {
    if (!identityMatches(*prefs, snapshot)) return Failure(Message::kNodeIdentityMismatch);
    hardware_attestation = hasAttestationKey(*prefs);
  }
  out.HardwareAttestation = hardware_attestation;

  if (!writing) return {};
  return makeUnattended(state, snapshot.ProfileKey, profile_text);
}

// The lock of one of the two state files, held from before the first read to
// the end: a writing run excludes every other run on the file, a reading run
// only writers. Any other path is no state file of the product's and goes
// without.
base::Result<paths::StateLock> lockStateFile(const std::string& path, bool writing) {
  std::string lock_path;
  if (path == ProductStateFile()) {
    lock_path = ProductStateLock();
  } else if (path == TailscaleStateFile()) {
    lock_path = TailscaleStateLock();
  } else {
    return paths::StateLock(nullptr);
  }
  return writing ? paths::StateLock::Exclusive(lock_path) : paths::StateLock::Shared(lock_path);
}

}  // namespace

PrepareOutcome Prepare(const std::string& path, bool writing, const Snapshot& snapshot) {
  PrepareOutcome outcome;
  auto lock = lockStateFile(path, writing);
  if (!lock) {
    outcome.error = Failure(Message::kStateUnreadable, std::move(lock).error());
    return outcome;
  }
  if (auto done = prepareInto(outcome.prepared, path, writing, snapshot); !done) {
    outcome.error = std::move(done).error();
  }
  return outcome;
}

}  // namespace migration
