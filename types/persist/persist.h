#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "tailcfg/tailcfg.h"
#include "types/key/key.h"

namespace persist {

// The node identity that a profile's preferences carry under "Config".
// Copies share the attestation key object, as the interface value it is.
struct Persist {
  key::NodePrivate PrivateNodeKey;
  key::NodePrivate OldPrivateNodeKey;
  tailcfg::UserProfile UserProfile;
  key::NLPrivate NetworkLockKey;
  tailcfg::StableNodeID NodeID;
  // Reading a non-null member hands it to the object already held here; with
  // none held, such a member fails the read. Prepare with
  // key::NewEmptyHardwareAttestationKey() to read stored keys.
  std::shared_ptr<key::HardwareAttestationKey> AttestationKey;
  std::optional<std::vector<std::string>> DisallowedTKAStateIDs;

  static const json::FieldTable<Persist>& JSONFields();
};

}  // namespace persist

namespace json {

// The attestation key in its own JSON form; omitted when absent or zero.
template <>
struct Codec<std::shared_ptr<key::HardwareAttestationKey>> {
  static void Write(Writer& w, const std::shared_ptr<key::HardwareAttestationKey>& k);
  static void Read(Reader& r, std::shared_ptr<key::HardwareAttestationKey>& k);
  static bool IsEmpty(const std::shared_ptr<key::HardwareAttestationKey>& k) { return k == nullptr; }
  static bool IsZero(const std::shared_ptr<key::HardwareAttestationKey>& k) { return k == nullptr || k->IsZero(); }
};

}  // namespace json
