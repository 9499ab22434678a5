#include "types/preftype/netfilter.h"

namespace preftype {

std::string_view String(NetfilterMode mode) {
  switch (mode) {
    case NetfilterMode::kOff: return "off";
    case NetfilterMode::kNoDivert: return "nodivert";
    case NetfilterMode::kOn: return "on";
  }
  return "???";
}

}  // namespace preftype
