#pragma once

// Windows only: security identifiers from their text form.

#include <windows.h>

#include <memory>
#include <string>

#include "base/result.h"

namespace winutil {

// A security identifier that the system allocated, freed with LocalFree.
using LocalSID = std::unique_ptr<void, decltype(&LocalFree)>;

// The identifier written as `text` ("S-1-5-32-544").
base::Result<LocalSID> SIDFromString(const std::string& text);

}  // namespace winutil
