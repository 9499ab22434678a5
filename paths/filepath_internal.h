#pragma once

// Internal: lexical path handling for the two path styles, so that both can
// be tested on either platform.

#include <initializer_list>
#include <string>
#include <string_view>

namespace paths {

struct PathStyle {
  char separator;
  // Windows: '/' separates too, and paths may start with a volume ("C:",
  // "\\host\share").
  bool windows;
};

inline constexpr PathStyle kPosixStyle{'/', false};
inline constexpr PathStyle kWindowsStyle{'\\', true};

// The style of this platform.
const PathStyle& hostStyle();

// The shortest equivalent path: separators collapse, "." elements vanish,
// ".." removes the element before it, and on Windows '/' becomes '\'. An
// empty path becomes ".".
std::string cleanPath(const PathStyle& style, std::string_view path);

// The non-empty elements joined with the separator and cleaned; "" when every
// element is empty.
std::string joinPath(const PathStyle& style, std::initializer_list<std::string_view> elems);

// The last element, trailing separators ignored; "." for an empty path and the
// separator for a root.
std::string baseName(const PathStyle& style, std::string_view path);

// Everything but the last element, cleaned.
std::string dirName(const PathStyle& style, std::string_view path);

// The length of the volume at the start of a Windows path; 0 otherwise.
size_t volumeLength(const PathStyle& style, std::string_view path);

}  // namespace paths
