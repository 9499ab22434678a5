#pragma once

// Test only: the two contents that atomicfile-writer alternates between.
// They differ in every block, so any mix or cut of them matches neither.

#include <cstddef>
#include <string>

namespace atomicfile {

inline std::string WriterContent(int which, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    out[i] = static_cast<char>((i * 131 + i / 977 + static_cast<size_t>(which) * 89 + 7) & 0xff);
  }
  return out;
}

}  // namespace atomicfile
