#pragma once

// The sealed state file's two JSON layers, apart from the TPM so that they can
// be tested and fuzzed on their own: the outer record (sealed key, nonce,
// box) and the plaintext map of state entries inside the box.

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "feature/tpm/tpm.h"
#include "ipn/store/store.h"

namespace tpm {

// The whole state as the store holds it.
using stateMap = std::map<store::StateKey, store::Value>;

// The file's content: compact, members "key" {"Private", "Public"}, "nonce",
// "data" in that order, byte strings in padded standard base64.
base::Result<std::string> marshalEncryptedData(const encryptedData& sealed);

// Reads the file's content with the reading rules of the JSON records (any
// letter case for member names, unknown members ignored). Fails with
// "failed to unmarshal state file: <cause>" when it is not such a record, and
// with "state file <path quoted> has not been TPM-sealed or is corrupt" when
// "data" or "nonce" is empty or "key" is missing or null; the record given
// back always holds a key.
base::Result<encryptedData> parseEncryptedData(std::string_view path, std::string_view content);

// The plaintext: one compact object of the entries, members sorted by key
// byte by byte, values in padded standard base64 (null for an entry without
// bytes).
base::Result<std::string> marshalStateMap(const stateMap& state);

// Reads a plaintext; null gives an empty map. Parse failures come back as the
// JSON reader's errors.
base::Result<stateMap> parseStateMap(std::string_view plaintext);

}  // namespace tpm
