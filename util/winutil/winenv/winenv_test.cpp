#include "util/winutil/winenv/winenv.h"

#include <gtest/gtest.h>

namespace winenv {
namespace {

// Linux has no server edition, and Wine reports a workstation.
TEST(WinenvTest, WorkstationOrNonWindowsIsNotServer) { EXPECT_FALSE(IsWindowsServer()); }

}  // namespace
}  // namespace winenv
