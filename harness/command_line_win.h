#pragma once

// Windows only: command lines as CommandLineToArgvW and the C runtime split them.

#include <string>

namespace harness {

// Appends `arg`, after a space unless `cmd` is empty, quoted so that the
// parser gives it back unchanged.
void AppendQuotedArgument(std::wstring& cmd, const std::wstring& arg);

}  // namespace harness
