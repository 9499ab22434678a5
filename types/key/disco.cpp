/*
 * Builds discovery public keys and converts them through the shared hex helpers, using the same
 * prefix for writing and parsing.
 */
#include "types/key/disco.h"

#include "types/key/hex.h"

namespace key {

DiscoPublic DiscoPublic::FromRaw(const std::array<uint8_t, 32>& raw) {
  DiscoPublic k;
  k.k_ = raw;
  return k;
}

// The key is public, so ordinary comparison with an all-zero default is enough.
bool DiscoPublic::IsZero() const { return *this == DiscoPublic(); }

std::string DiscoPublic::String() const { return MarshalText(); }

std::string DiscoPublic::MarshalText() const { return hexKeyText(kDiscoPublicPrefix, k_); }

void DiscoPublic::AppendText(std::string& out) const { appendHexKey(out, kDiscoPublicPrefix, k_); }

base::Result<void> DiscoPublic::UnmarshalText(std::string_view text) { return parseHex(k_, text, kDiscoPublicPrefix); }

}  // namespace key
