#pragma once

// POSIX only: the facts of an open descriptor.

#include <sys/stat.h>

#include <string>

#include "base/file.h"

namespace base {

// The facts that a look-up without following links found.
OpenedFacts FactsFromStat(const struct stat& st);

// The facts of the open descriptor `fd`; `path` names it in an error.
Result<OpenedFacts> FactsOfFd(int fd, const std::string& path);

}  // namespace base
