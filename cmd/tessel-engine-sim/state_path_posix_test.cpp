#include <gtest/gtest.h>

#include "cmd/tessel-engine-sim/state_path.h"

namespace enginesim {
namespace {

TEST(StatePathTest, RelativePathsJoinTheDirectory) {
  struct Case {
    std::string_view dir, path, want;
  };
  Case cases[] = {
      {"", "Tailscale/server-state.conf", "Tailscale/server-state.conf"},
      {"/tmp/pd", "Tailscale/server-state.conf", "/tmp/pd/Tailscale/server-state.conf"},
      {"/tmp/pd/", "state.conf", "/tmp/pd/state.conf"},
      {"pd", "state.conf", "pd/state.conf"},
      {"/tmp/pd", "/var/lib/state.conf", "/var/lib/state.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + std::string(c.path));
    EXPECT_EQ(ResolveStatePath(c.dir, c.path), c.want);
  }
}

}  // namespace
}  // namespace enginesim
