#pragma once

#include <string>
#include <string_view>

namespace envknob {

// The process environment variable `name` as UTF-8; "" when absent or empty.
std::string LookupEnv(std::string_view name);

}  // namespace envknob
