/*
 * Returns the zero value for every name and leaves the logger uncalled.
 */
#include "util/winutil/registry.h"

namespace winutil {

std::string GetRegString(std::string_view, const base::Logf&) { return ""; }

uint64_t GetRegInteger(std::string_view, const base::Logf&) { return 0; }

}  // namespace winutil
