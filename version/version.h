#pragma once

#include <string>

namespace version {

// The long version text: the build's long-version stamp when set, else the
// base version with the recorded commit date, abbreviated commit and dirty
// mark, else the base version followed by "-ERR-BuildInfo". Computed once per
// process; safe to call from any thread.
const std::string& Long();

}  // namespace version
