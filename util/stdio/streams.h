#pragma once

// The process's standard input and output as raw bytes (no text-mode
// translation on any platform).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/deadline.h"
#include "base/result.h"

namespace stdio {

// Reads what standard input has ready, at most buf.size() bytes, waiting for
// at least one but not past `deadline`; 0 at the end of input, the deadline's
// error once it has passed. Standard input may be a pipe, a file or a console,
// and is read no further than the bytes asked for.
base::Result<size_t> ReadStdin(std::span<uint8_t> buf, base::Deadline deadline);

// Writes all of `data` to standard output; failures are dropped.
void WriteStdout(std::string_view data);

}  // namespace stdio
