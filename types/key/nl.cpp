/*
 * Applies the shared hex and constant-time helpers to a 64-byte key.
 */
#include "types/key/nl.h"

#include "types/key/constant_time.h"
#include "types/key/hex.h"

namespace key {

NLPrivate NLPrivate::FromRaw(const std::array<uint8_t, 64>& raw) {
  NLPrivate k;
  k.k_ = raw;
  return k;
}

bool NLPrivate::IsZero() const { return constantTimeIsZero(k_); }

std::string NLPrivate::MarshalText() const { return hexKeyText(kNLPrivatePrefix, k_); }

void NLPrivate::AppendText(std::string& out) const { appendHexKey(out, kNLPrivatePrefix, k_); }

// The array length makes parseHex demand 128 digits; a bad digit can leave the leading bytes
// replaced.
base::Result<void> NLPrivate::UnmarshalText(std::string_view text) { return parseHex(k_, text, kNLPrivatePrefix); }

}  // namespace key
