#include <gtest/gtest.h>
#include <windows.h>

#include "safesocket/path.h"

namespace safesocket {
namespace {

TEST(PlatformPathTest, PipePathIsOpenedAsItIs) {
  // Windows always uses the fixed pipe names, whatever the environment says.
  SetEnvironmentVariableW(L"TESSEL_TEST_SOCKET_DIR", L"C:\\sockets");
  for (std::string_view pipe : {R"(\\.\pipe\ProtectedPrefix\Administrators\LumenfieldTessel\engine)",
                                R"(\\.\pipe\ProtectedPrefix\Administrators\Tailscale\tailscaled)"}) {
    EXPECT_EQ(PlatformPath(pipe), pipe);
  }
  SetEnvironmentVariableW(L"TESSEL_TEST_SOCKET_DIR", nullptr);
}

}  // namespace
}  // namespace safesocket
