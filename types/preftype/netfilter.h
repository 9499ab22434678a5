#pragma once

#include <cstdint>
#include <string_view>

namespace preftype {

// How the engine manages the host firewall. Written as its number; values
// outside the named three are kept as they are.
enum class NetfilterMode : int64_t {
  kOff = 0,
  kNoDivert = 1,
  kOn = 2,
};

// "off", "nodivert", "on", or "???" for any other value.
std::string_view String(NetfilterMode mode);

}  // namespace preftype
