#pragma once

// The process's standard input and output as raw bytes (no text-mode
// translation on any platform).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace agent {

// Reads what standard input has ready, at most buf.size() bytes, waiting for
// at least one; 0 at the end of input.
base::Result<size_t> readStdin(std::span<uint8_t> buf);

// Writes all of `data` to standard output; failures are dropped.
void writeStdout(std::string_view data);

}  // namespace agent
