#include <windows.h>

#include <gtest/gtest.h>

#include "cmd/tessel-engine-sim/listener.h"
#include "harness/result_matchers.h"

namespace enginesim {
namespace {

TEST(PipeListenerTest, RefusesAPipeNameServedElsewhere) {
  std::string name = R"(\\.\pipe\tessel-sim-test\twice-)" + std::to_string(GetCurrentProcessId());
  auto first = Listener::Listen(name);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  auto second = Listener::Listen(name);
  EXPECT_THAT(second, harness::FailedWithMessage("pipe " + name + " is served by another process"));
}

TEST(PipeListenerTest, ThePipeGoesAwayWithTheListener) {
  std::string name = R"(\\.\pipe\tessel-sim-test\gone-)" + std::to_string(GetCurrentProcessId());
  {
    auto l = Listener::Listen(name);
    ASSERT_TRUE(l.has_value()) << l.error().Message();
  }
  std::wstring wide(name.begin(), name.end());
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace enginesim
