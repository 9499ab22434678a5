#include "internal/migration/migration.h"
#include "paths/paths.h"

namespace migration {

std::string ProductStateFile() { return paths::ProgramDataPath({"Lumenfield", "Tessel", "server-state.conf"}); }

std::string TailscaleStateFile() { return paths::ProgramDataPath({"Tailscale", "server-state.conf"}); }

std::string ProductStateLock() { return paths::ProgramDataPath({"Lumenfield", "Tessel", "server-state.conf.lock"}); }

std::string TailscaleStateLock() {
  return paths::ProgramDataPath({"Lumenfield", "Tessel", "tailscale-server-state.conf.lock"});
}

}  // namespace migration
