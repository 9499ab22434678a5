#include "conformance/names.h"

#include <array>
#include <cstdint>

#include "base/encoding.h"
#include "crypto/random.h"

namespace conformance {

const base::ErrorIdentity kNotShown{"not shown here"};

std::string NewName() {
  std::array<uint8_t, 4> bytes{};
  crypto::RandomBytes(bytes);
  std::string name(kNamePrefix);
  name += base::HexEncode(bytes);
  return name;
}

base::Error NotShown(std::string reason) { return base::Error(std::move(reason), kNotShown); }

}  // namespace conformance
