#pragma once

// A stand-in for the TPM-sealed store, registered under "tpmseal:" in this
// test program. Its file has exactly the members "data", "key" and "nonce",
// like a sealed file; "data" is the base64 of the entries' plain JSON, so the
// tests can read what was "sealed".

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ipn/store/store.h"

namespace store::fakeseal {

// How the provider misbehaves; tests set it, Reset clears it.
struct Behaviour {
  std::string open_error;          // when set, every open fails with this message
  int writes_before_failure = -1;  // WriteState fails once this many writes succeeded
  bool not_exportable = false;     // opening yields a store without All
};

inline constexpr std::string_view kWriteFailure = "sealed write failed";

Behaviour& behaviour();
// Every path the provider was asked to open, prefix included.
std::vector<std::string>& openedPaths();
// Successful WriteState calls across all stores the provider opened.
int& writeCount();
void Reset();

using Entries = std::map<std::string, std::string>;

// The text of a sealed file holding `entries`.
std::string SealedFileText(const Entries& entries);
// The entries of the sealed file at `path`.
base::Result<Entries> ReadSealedFile(const std::string& path);

}  // namespace store::fakeseal
