#pragma once

// Windows only: text conversion between the project's UTF-8 and the UTF-16
// of the wide Windows APIs.

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Invalid UTF-8 becomes U+FFFD.
std::wstring ToUTF16(std::string_view s);

// Nothing for invalid UTF-8, which would otherwise name another file.
std::optional<std::wstring> ToUTF16Strict(std::string_view s);

// Unpaired surrogates become U+FFFD.
std::string FromUTF16(std::wstring_view s);

}  // namespace base
