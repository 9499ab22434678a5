#pragma once

// Windows only: the facts of an open handle.

#include <windows.h>

#include <string>

#include "base/file.h"

namespace base {

// The facts that a handle's file attributes and owner make; tests give them
// what Wine cannot show, such as a reparse point.
OpenedFacts FactsFrom(DWORD attributes, bool disk_file, std::string owner);

// The facts of the open handle `h`, which needs READ_CONTROL access; `path`
// names it in an error.
Result<OpenedFacts> FactsOfHandle(HANDLE h, const std::string& path);

}  // namespace base
