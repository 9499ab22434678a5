#pragma once

// The rules that decide whether a computer can move from one engine service to
// another without losing its identity, and whether the move succeeded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "ipn/prefs.h"
#include "json/codec.h"

namespace migration {

// A summary of one running engine service, carried by the installer between
// runs. Its JSON form always has all fourteen keys, in field order; an absent
// address list is written as null and an empty one as [].
struct Snapshot {
  std::string State;
  bool Online = false;
  std::string Version;
  std::string ControlURL;
  std::string ProfileKey;
  std::string DeviceID;
  int64_t NodeID = 0;
  std::string NodeKey;
  uint64_t NetworkID = 0;
  std::string Hostname;
  std::string DNSName;
  std::optional<std::vector<std::string>> Addresses;
  std::string PrefsHash;
  bool Unattended = false;

  static const json::FieldTable<Snapshot>& JSONFields();
};

// The result of validating or preparing a copied state file; all three keys
// are always written.
struct Prepared {
  bool Encrypted = false;
  bool HardwareAttestation = false;
  std::string MachineKey;

  static const json::FieldTable<Prepared>& JSONFields();
};

// Reads a snapshot from the first JSON value of `doc` (anything after it is
// ignored). Keys match fields exactly first, then ignoring letter case; missing
// keys and null values leave fields empty; a document of just null gives an
// empty snapshot. Wrong types, fractions, exponents, out-of-range numbers and
// malformed JSON fail, and so do unknown keys when `reject_unknown_keys`.
base::Result<Snapshot> DecodeSnapshot(std::string_view doc, bool reject_unknown_keys);

// SHA-256 of the compact JSON of `prefs` without its persisted identity and
// with ForceDaemon false, as 64 lower-case hex digits.
std::string PrefsHash(const ipn::Prefs& prefs);

// Accepts `observed` as the replacement of the service that `expected`
// describes, or fails with one of five fixed messages.
base::Result<void> Compare(Snapshot expected, Snapshot observed);

// What Prepare found; `prepared` is filled as far as Prepare got, also on error.
struct PrepareOutcome {
  Prepared prepared;
  std::optional<base::Error> error;
};

// Checks the state file at `path` against `snapshot`; with `writing`, also
// switches the saved profile to unattended mode and names it as the profile
// to start. Without `writing` the file is never changed.
PrepareOutcome Prepare(const std::string& path, bool writing, const Snapshot& snapshot);

// The product's state file: ProgramData joined with Lumenfield, Tessel, server-state.conf.
std::string ProductStateFile();

// The Tailscale service's state file: ProgramData joined with Tailscale, server-state.conf.
std::string TailscaleStateFile();

// The locks of the two state files, both in the product's state directory
// (the directory of ProductStateFile), so that nothing is ever created in the
// Tailscale service's folder: server-state.conf.lock and
// tailscale-server-state.conf.lock.
std::string ProductStateLock();
std::string TailscaleStateLock();

}  // namespace migration
