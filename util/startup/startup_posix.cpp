#include <csignal>

#include "util/startup/startup.h"

namespace startup {

void PrepareProcess() {
  // A caller that has closed its end of standard output must not end the run
  // with a signal: the failed write is dropped and the exit status stays.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace startup
