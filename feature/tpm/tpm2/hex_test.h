#pragma once

#include <string>
#include <string_view>

#include "base/encoding.h"

namespace tpm2 {

// Bytes written as hexadecimal, with spaces allowed between groups for reading.
inline base::Bytes Hex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  return base::HexDecode(digits).value();
}

}  // namespace tpm2
