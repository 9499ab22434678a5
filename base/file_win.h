#pragma once

// Windows only: the facts of an open handle, and the steps on handles that
// base's file functions and atomic replacement share.

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/file.h"

namespace base {

// Whether attributes and a reparse tag make a link: a reparse point that
// stands for another name (a junction, a symbolic link). Other reparse
// points, such as deduplicated or cloud files, are the data they hold.
bool IsLink(DWORD attributes, DWORD reparse_tag);

// The facts that a handle's file attributes, reparse tag and owner make;
// tests give them what Wine cannot show, such as a reparse point.
OpenedFacts FactsFrom(DWORD attributes, DWORD reparse_tag, bool disk_file, std::string owner);

// The attributes and reparse tag of the open handle `h`; `path` names it in
// an error.
Result<FILE_ATTRIBUTE_TAG_INFO> AttributeTagOfHandle(HANDLE h, const std::string& path);

// The facts of the open handle `h`, which needs READ_CONTROL access; `path`
// names it in an error.
Result<OpenedFacts> FactsOfHandle(HANDLE h, const std::string& path);

// `path` for the wide API. Strict: invalid UTF-8 or a zero character would
// name another file.
Result<std::wstring> WidePath(std::string_view op, const std::string& path);

// Writes all of `data`; an error reads "<step>: <reason>".
Result<void> WriteHandle(HANDLE h, std::span<const uint8_t> data, std::string_view step);

// Closes `h`; `step` as for WriteHandle.
Result<void> CloseFileHandle(HANDLE h, std::string_view step);

// Closes a handle at the end of its scope unless Release took it.
class HandleCloser {
 public:
  explicit HandleCloser(HANDLE h) : h_(h) {}
  ~HandleCloser() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
  HANDLE Release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

}  // namespace base
