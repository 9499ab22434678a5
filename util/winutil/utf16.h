#pragma once

// Windows only: text conversion between the project's UTF-8 and the UTF-16
// of the wide Windows APIs.

#include <string>
#include <string_view>

namespace winutil {

// Invalid UTF-8 becomes U+FFFD.
std::wstring ToUTF16(std::string_view s);

// Unpaired surrogates become U+FFFD.
std::string FromUTF16(std::wstring_view s);

}  // namespace winutil
