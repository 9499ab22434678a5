#pragma once

// The TPM feature: TPM access shared by the sealed state store and the
// attestation key, the two cached probes, and the feature's start-up
// registration.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "base/encoding.h"
#include "base/log.h"
#include "base/result.h"
#include "feature/tpm/tpm2/tpm2.h"
#include "feature/tpm/tpm2/transport.h"
#include "tailcfg/tpm_info.h"

namespace tpm {

// Registers, once per process and before any other use: the knob
// "TS_DEBUG_TPM", the feature "tpm", the two availability hooks, the
// host-information hook, the "tpmseal:" store provider and the attestation key
// constructors. A second call stops the process.
void RegisterFeature();

// Opens the TPM (see tpm2::OpenTransport); the connection is closed when the
// pointer is released or explicitly with Close.
base::Result<std::unique_ptr<tpm2::Transport>> open();

// The standard storage root key template (ECC P-256, AES-128-CFB).
const tpm2::Public& srkTemplate();
// The template of a sealed data object (keyed hash, caller's data).
const tpm2::Public& sealedObjectTemplate();

// Creates the storage root key, runs `action` with it and an HMAC session for
// it, then flushes the key whatever the outcome (a flush failure is only
// logged through `logf`). Gives the action's error.
using SRKAction = std::function<base::Result<void>(const tpm2::NamedHandle& srk, tpm2::HMACSession& session)>;
base::Result<void> withSRK(const base::Logf& logf, tpm2::Transport& tpm, const SRKAction& action);

// A TPM object created under the storage root key: the TPM2B_PRIVATE and
// TPM2B_PUBLIC contents, each without its 2-byte size.
struct tpmSealedData {
  base::Bytes Private;
  base::Bytes Public;
};

// Seals a small secret to this computer's TPM; each call opens and closes its
// own connection.
base::Result<tpmSealedData> tpmSeal(const base::Logf& logf, std::span<const uint8_t> secret);
// Unseals what tpmSeal sealed on this computer's TPM.
base::Result<base::Bytes> tpmUnseal(const base::Logf& logf, const tpmSealedData& sealed);

// The sealed file's record: the sealed data key, the 24-byte nonce, and the
// secretbox of the plaintext.
struct encryptedData {
  std::optional<tpmSealedData> Key;
  base::Bytes Nonce;
  base::Bytes Data;
};

struct decryptedData {
  std::array<uint8_t, 32> Key{};
  base::Bytes Data;
};

// Encrypts `plaintext` under `key` with a fresh nonce and seals `key` to the TPM.
base::Result<encryptedData> seal(const base::Logf& logf, std::span<const uint8_t, 32> key,
                                 std::span<const uint8_t> plaintext);
// Unseals the data key and opens the box.
base::Result<decryptedData> unseal(const base::Logf& logf, const tpmSealedData& sealedKey,
                                   std::span<const uint8_t> nonce, std::span<const uint8_t> box);

// Whether the TPM is a usable TPM 2.0; computed once per process.
bool tpmSupported();
// The TPM's identification, or none without a TPM; computed once per process.
std::optional<tailcfg::TPMInfo> info();

// A 32-bit property as text: four bytes, most significant first, with every
// byte below 32 or above 126 removed.
std::string propToString(uint32_t value);

}  // namespace tpm
