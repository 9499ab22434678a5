#include "types/key/derive.h"

#include <string>

#include "base/log.h"
#include "crypto/x25519.h"
#include "types/key/constant_time.h"

namespace key {

std::array<uint8_t, 32> x25519PublicOf(const std::array<uint8_t, 32>& privateKey,
                                       std::string_view typeName) {
  if (constantTimeIsZero(privateKey)) {
    base::Fatal("can't take the public key of a zero " + std::string(typeName));
  }
  return crypto::X25519Base(privateKey);
}

}  // namespace key
