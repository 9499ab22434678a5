// tessel-lock-holder: another process for the state lock's tests.
//   tessel-lock-holder exclusive|shared PATH
// tries the lock once and writes one line: "held" (then keeps it until its
// standard input ends), "busy" while another process holds it, "none" for a
// shared lock without a lock file, or "error: " and the reason.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "paths/statelock.h"
#include "paths/statelock_internal.h"
#include "util/winutil/owner.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tessel-lock-holder exclusive|shared PATH\n");
    return 2;
  }
  const std::string_view kind_arg = argv[1];
  const paths::LockKind kind = kind_arg == "exclusive" ? paths::LockKind::kExclusive : paths::LockKind::kShared;
  auto lock = paths::takeStateLock(argv[2], kind, std::chrono::milliseconds(0), paths::realLockClock(),
                                   winutil::IsTrustedOwner);
  if (!lock) {
    std::printf("%s\n",
                lock.error().Is(paths::kErrLockTimeout) ? "busy" : ("error: " + lock.error().Message()).c_str());
    std::fflush(stdout);
    return 1;
  }
  std::printf("%s\n", lock->Held() ? "held" : "none");
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
