// The public halves of the X25519 private keys. Kept apart from the key types'
// text forms so that a program that only reads and writes keys does not link
// the crypto library.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/log.h"
#include "crypto/x25519.h"
#include "types/key/constant_time.h"
#include "types/key/machine.h"
#include "types/key/node.h"

namespace key {

namespace {

// The private key's stored bytes go in unclamped; the X25519 function clamps
// its own copy. A zero key is a programming error.
std::array<uint8_t, 32> x25519PublicOf(const std::array<uint8_t, 32>& privateKey, std::string_view typeName) {
  if (constantTimeIsZero(privateKey)) {
    base::Fatal("can't take the public key of a zero " + std::string(typeName));
  }
  return crypto::X25519Base(privateKey);
}

}  // namespace

NodePublic NodePrivate::Public() const { return NodePublic::FromRaw(x25519PublicOf(k_, "NodePrivate")); }

MachinePublic MachinePrivate::Public() const { return MachinePublic::FromRaw(x25519PublicOf(k_, "MachinePrivate")); }

}  // namespace key
