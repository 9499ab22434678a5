#pragma once

#include <memory>

#include "base/result.h"
#include "types/key/hardware_attestation.h"

namespace tpm {

// An empty TPM attestation key, to be filled by UnmarshalJSON.
std::shared_ptr<key::HardwareAttestationKey> newEmptyAttestationKey();

// A new ECDSA P-256 key made in the TPM and loaded; ErrKeyTypeNotSupported
// when the TPM cannot be opened.
base::Result<std::shared_ptr<key::HardwareAttestationKey>> newAttestationKey();

// The DER ECDSA-Sig-Value of unsigned big-endian r and s; "invalid integer"
// when either is all zero bytes.
base::Result<base::Bytes> encodeSignature(std::span<const uint8_t> r, std::span<const uint8_t> s);

}  // namespace tpm
