/*
 * Holds one process-wide pair of constructor functions for hardware-backed keys and makes keys
 * through them. A platform fills the pair with RegisterHardwareAttestationKeyFns, and the two New
 * functions look up their slot at each call. An empty slot gives null from one and an error with
 * its own identity from the other.
 */
#include "types/key/hardware_attestation.h"

#include <utility>

#include "base/log.h"

namespace key {

namespace {

struct constructorSlots {
  EmptyHardwareAttestationKeyFn emptyPlatformHardwareAttestationKey;
  CreateHardwareAttestationKeyFn createPlatformHardwareAttestationKey;
};

// Built on first use, so a registration from another file's static
// initialiser finds the slots ready.
constructorSlots& platformConstructors() {
  static constructorSlots slots;
  return slots;
}

}  // namespace

const base::ErrorIdentity kErrKeyTypeNotSupported{"key type not supported on this platform"};

base::Error ErrKeyTypeNotSupported() { return base::Error(kErrKeyTypeNotSupported.name, kErrKeyTypeNotSupported); }

std::string_view HashName(HashAlgorithm hash) {
  switch (hash) {
    case HashAlgorithm::kSHA256: return "SHA-256";
    case HashAlgorithm::kSHA384: return "SHA-384";
    case HashAlgorithm::kSHA512: return "SHA-512";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "unknown hash";
}

void RegisterHardwareAttestationKeyFns(EmptyHardwareAttestationKeyFn emptyFn, CreateHardwareAttestationKeyFn createFn) {
  constructorSlots& slots = platformConstructors();
  // A std::function holding nullptr tests false, so registering nullptr leaves a slot open: after
  // (nullptr, f), a second call passes this check and stops at the next.
  if (slots.emptyPlatformHardwareAttestationKey) {
    base::Fatal("emptyPlatformHardwareAttestationKey already registered");
  }
  slots.emptyPlatformHardwareAttestationKey = std::move(emptyFn);
  if (slots.createPlatformHardwareAttestationKey) {
    base::Fatal("createPlatformHardwareAttestationKey already registered");
  }
  slots.createPlatformHardwareAttestationKey = std::move(createFn);
}

std::shared_ptr<HardwareAttestationKey> NewEmptyHardwareAttestationKey() {
  const auto& empty = platformConstructors().emptyPlatformHardwareAttestationKey;
  // Calling an empty std::function throws std::bad_function_call, so the slot is tested first.
  if (!empty) return nullptr;
  return empty();
}

base::Result<std::shared_ptr<HardwareAttestationKey>> NewHardwareAttestationKey() {
  const auto& create = platformConstructors().createPlatformHardwareAttestationKey;
  if (!create) return ErrKeyTypeNotSupported();
  return create();
}

}  // namespace key
