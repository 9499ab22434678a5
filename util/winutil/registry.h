#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/log.h"

namespace winutil {

// The product's own key under HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kRegBase = "SOFTWARE\\Lumenfield\\Tessel";

// The string value `name` (REG_SZ or REG_EXPAND_SZ, unexpanded) under the
// product key, or "" on any failure. Failures other than a missing key or
// value are logged through `logf`. Without a registry (POSIX): "", no log.
std::string GetRegString(std::string_view name, const base::Logf& logf = base::StdLog);

// The integer value `name` (REG_DWORD or REG_QWORD) under the product key, or
// 0 on any failure, logged as for GetRegString. Without a registry: 0, no log.
uint64_t GetRegInteger(std::string_view name, const base::Logf& logf = base::StdLog);

}  // namespace winutil
