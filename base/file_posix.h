#pragma once

// POSIX only: the facts of an open descriptor, and the steps on descriptors
// that base's file functions and atomic replacement share.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/file.h"

namespace base {

// The facts that a look-up without following links found.
OpenedFacts FactsFromStat(const struct stat& st);

// The facts of the open descriptor `fd`; `path` names it in an error.
Result<OpenedFacts> FactsOfFd(int fd, const std::string& path);

// open(2), never inherited by child processes; a zero byte in `path` fails
// with EINVAL, as the kernel would silently cut the path there.
Result<int> OpenFd(const std::string& path, int flags, mode_t mode = 0);

// Writes all of `data`; an error reads "<step>: <reason>".
Result<void> WriteFd(int fd, std::span<const uint8_t> data, std::string_view step);

// Closes `fd`, which is released even when this fails; the error can carry a
// deferred write error. `step` as for WriteFd.
Result<void> CloseFd(int fd, std::string_view step);

// Closes a descriptor at the end of its scope unless Release took it.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser();
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace base
