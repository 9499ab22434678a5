#pragma once

#include <string>
#include <string_view>

namespace enginesim {

// `path` unchanged when it is absolute (on Windows also when it starts at a
// drive's root or names a drive) or when `dir` is empty; otherwise `path`
// taken against `dir`, joined with the platform's separator.
std::string ResolveStatePath(std::string_view dir, std::string_view path);

}  // namespace enginesim
