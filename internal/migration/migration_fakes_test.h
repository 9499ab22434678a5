#pragma once

// Test stand-ins registered in this test program: a sealed state store under
// "tpmseal:" and a hardware attestation key. Neither touches a TPM.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "ipn/store/store.h"

namespace migration::fakes {

using Entries = std::map<std::string, store::Value>;

// Only files sealed for this computer open.
inline constexpr std::string_view kThisComputer = "this-computer";
inline constexpr std::string_view kUnsealFailure = "unsealing failed";
inline constexpr std::string_view kWriteFailure = "sealed write failed";
// The identity of that failure, which the step's message must keep as its cause.
inline const base::ErrorIdentity kWriteRefused{"sealed write refused"};

// Registers both fakes once for the whole program.
void RegisterOnce();

// How the sealed store misbehaves; ResetSealed clears it.
struct SealedFaults {
  std::string fail_writes_of;  // WriteState of this key fails
};
SealedFaults& sealedFaults();
// Every path the sealed provider was asked to open, prefix included.
std::vector<std::string>& sealedOpens();
void ResetSealed();

// A sealed file: exactly "data", "key" and "nonce", where "data" is the base64
// of the entries in the plain file form and "key" names the computer.
std::string SealedFileText(const Entries& entries, std::string_view computer = kThisComputer);
base::Result<Entries> ReadSealedFile(const std::string& path);

// The plain state file form: a JSON object of base64 strings (or null).
std::string PlainFileText(const Entries& entries);
base::Result<Entries> ReadPlainFile(const std::string& path);

// The stored JSON form of an attestation key with this identifier; an empty
// identifier makes a key that reports itself zero.
std::string AttestationKeyJSON(std::string_view id);

}  // namespace migration::fakes
