/*
 * Gives the two machine key types their raw and text forms by passing the stored 32 bytes to the
 * shared hex helpers, with a different prefix for each type. Private keys are tested and compared
 * through the constant-time helpers.
 */
#include "types/key/machine.h"

#include "types/key/constant_time.h"
#include "types/key/hex.h"

namespace key {

MachinePublic MachinePublic::FromRaw(const std::array<uint8_t, 32>& raw) {
  MachinePublic k;
  k.k_ = raw;
  return k;
}

std::string MachinePublic::String() const { return MarshalText(); }

std::string MachinePublic::MarshalText() const { return hexKeyText(kMachinePublicPrefix, k_); }

void MachinePublic::AppendText(std::string& out) const { appendHexKey(out, kMachinePublicPrefix, k_); }

// The text is parsed straight into k_, so after a bad digit the key may be a mix of new and old
// bytes.
base::Result<void> MachinePublic::UnmarshalText(std::string_view text) {
  return parseHex(k_, text, kMachinePublicPrefix);
}

// The bytes are taken as they are, with no check or clamping; an all-zero array gives a key for
// which IsZero is true.
MachinePrivate MachinePrivate::FromRaw(const std::array<uint8_t, 32>& raw) {
  MachinePrivate k;
  k.k_ = raw;
  return k;
}

bool MachinePrivate::IsZero() const { return constantTimeIsZero(k_); }

bool MachinePrivate::Equal(const MachinePrivate& other) const { return constantTimeEqual(k_, other.k_); }

std::string MachinePrivate::MarshalText() const { return hexKeyText(kPrivateKeyPrefix, k_); }

void MachinePrivate::AppendText(std::string& out) const { appendHexKey(out, kPrivateKeyPrefix, k_); }

base::Result<void> MachinePrivate::UnmarshalText(std::string_view text) {
  return parseHex(k_, text, kPrivateKeyPrefix);
}

}  // namespace key
