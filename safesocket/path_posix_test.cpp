#include <gtest/gtest.h>
#include <stdlib.h>

#include "safesocket/path.h"

namespace safesocket {
namespace {

constexpr std::string_view kEngine = R"(\\.\pipe\ProtectedPrefix\Administrators\LumenfieldTessel\engine)";
constexpr std::string_view kTailscale = R"(\\.\pipe\ProtectedPrefix\Administrators\Tailscale\tailscaled)";

class PlatformPathTest : public testing::Test {
 protected:
  void SetUp() override { unsetenv("TESSEL_TEST_SOCKET_DIR"); }
  void TearDown() override { unsetenv("TESSEL_TEST_SOCKET_DIR"); }
};

TEST_F(PlatformPathTest, PipeBecomesSocketNamedAfterItsLastTwoElements) {
  struct Case {
    std::string_view pipe;
    std::string want;
  };
  Case cases[] = {
      {kEngine, "/var/run/LumenfieldTessel/engine.sock"},
      {kTailscale, "/var/run/Tailscale/tailscaled.sock"},
      {R"(\\.\pipe\solo)", "/var/run/solo.sock"},
      // Not a pipe path: used as the socket path itself.
      {"/tmp/x/engine.sock", "/tmp/x/engine.sock"},
      {"relative.sock", "relative.sock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pipe);
    EXPECT_EQ(PlatformPath(c.pipe), c.want);
  }
}

TEST_F(PlatformPathTest, TestSocketDirHoldsBothSockets) {
  setenv("TESSEL_TEST_SOCKET_DIR", "/tmp/sim-1", 1);
#if TESSEL_TEST_HOOKS
  EXPECT_EQ(PlatformPath(kEngine), "/tmp/sim-1/engine.sock");
  EXPECT_EQ(PlatformPath(kTailscale), "/tmp/sim-1/tailscaled.sock");
  setenv("TESSEL_TEST_SOCKET_DIR", "/tmp/sim-2/", 1);
  EXPECT_EQ(PlatformPath(kEngine), "/tmp/sim-2/engine.sock");
#else
  EXPECT_EQ(PlatformPath(kEngine), "/var/run/LumenfieldTessel/engine.sock");
#endif
  EXPECT_EQ(PlatformPath("/other/path.sock"), "/other/path.sock");
  // An empty value counts as unset.
  setenv("TESSEL_TEST_SOCKET_DIR", "", 1);
  EXPECT_EQ(PlatformPath(kEngine), "/var/run/LumenfieldTessel/engine.sock");
}

}  // namespace
}  // namespace safesocket
