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
      {R"(C:\pd)", "Tailscale/server-state.conf", R"(C:\pd\Tailscale\server-state.conf)"},
      {R"(C:\pd\)", R"(Lumenfield\Tessel\server-state.conf)", R"(C:\pd\Lumenfield\Tessel\server-state.conf)"},
      {"C:/pd/", "state.conf", R"(C:/pd/state.conf)"},
      {R"(C:\pd)", R"(D:\state.conf)", R"(D:\state.conf)"},
      {R"(C:\pd)", "D:state.conf", "D:state.conf"},
      {R"(C:\pd)", R"(\\server\share\state.conf)", R"(\\server\share\state.conf)"},
      {R"(C:\pd)", R"(\state.conf)", R"(\state.conf)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + std::string(c.path));
    EXPECT_EQ(ResolveStatePath(c.dir, c.path), c.want);
  }
}

}  // namespace
}  // namespace enginesim
