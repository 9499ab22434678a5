#include "paths/filepath_internal.h"

#include <vector>

namespace paths {
namespace {

bool isSeparator(const PathStyle& style, char c) { return c == style.separator || (style.windows && c == '/'); }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

namespace {

// The volume with the style's own separator.
std::string volumeOf(const PathStyle& style, std::string_view path) {
  std::string out(path.substr(0, volumeLength(style, path)));
  for (char& c : out) {
    if (isSeparator(style, c)) c = style.separator;
  }
  return out;
}

}  // namespace

size_t volumeLength(const PathStyle& style, std::string_view path) {
  if (!style.windows) return 0;
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  // "\\host\share": the volume runs to the end of the share's name.
  if (path.size() >= 3 && isSeparator(style, path[0]) && isSeparator(style, path[1]) && !isSeparator(style, path[2])) {
    size_t i = 3;
    while (i < path.size() && !isSeparator(style, path[i])) ++i;
    if (i == path.size()) return i;
    ++i;
    if (i == path.size() || isSeparator(style, path[i])) return i - 1;
    while (i < path.size() && !isSeparator(style, path[i])) ++i;
    return i;
  }
  return 0;
}

std::string cleanPath(const PathStyle& style, std::string_view path) {
  size_t vol = volumeLength(style, path);
  std::string out = volumeOf(style, path);
  std::string_view rest = path.substr(vol);
  bool rooted = !rest.empty() && isSeparator(style, rest[0]);
  std::vector<std::string_view> elems;
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = i;
    while (j < rest.size() && !isSeparator(style, rest[j])) ++j;
    std::string_view e = rest.substr(i, j - i);
    if (e.empty() || e == ".") {
      // nothing
    } else if (e == "..") {
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(e);
      }
    } else {
      elems.push_back(e);
    }
    i = j + 1;
  }
  if (rooted) out += style.separator;
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k > 0) out += style.separator;
    out += elems[k];
  }
  // "C:" alone means the working directory of drive C; a share stays as it is.
  if (!rooted && elems.empty() && vol <= 2) out += ".";
  return out;
}

std::string joinPath(const PathStyle& style, std::initializer_list<std::string_view> elems) {
  std::string joined;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += style.separator;
    joined += e;
  }
  if (joined.empty()) return "";
  return cleanPath(style, joined);
}

std::string baseName(const PathStyle& style, std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(style, path.back())) path.remove_suffix(1);
  path = path.substr(volumeLength(style, path));
  if (path.empty()) return std::string(1, style.separator);
  size_t i = path.size();
  while (i > 0 && !isSeparator(style, path[i - 1])) --i;
  return std::string(path.substr(i));
}

std::string dirName(const PathStyle& style, std::string_view path) {
  size_t vol = volumeLength(style, path);
  size_t i = path.size();
  while (i > vol && !isSeparator(style, path[i - 1])) --i;
  std::string dir = cleanPath(style, path.substr(vol, i - vol));
  if (dir == "." && vol > 2) return volumeOf(style, path);
  return volumeOf(style, path) + dir;
}

}  // namespace paths
