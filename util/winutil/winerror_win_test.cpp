#include <gtest/gtest.h>
#include <windows.h>

#include "base/format.h"
#include "util/winutil/winerror.h"

namespace winutil {
namespace {

TEST(WindowsErrorTest, MessageCodeAndOp) {
  std::string text = WindowsErrorText(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  EXPECT_NE(text.find_first_not_of("0123456789 "), std::string::npos) << text;

  base::Error withOp = WindowsError(ERROR_FILE_NOT_FOUND, "open state");
  EXPECT_EQ(withOp.Message(), "open state: " + text);
  EXPECT_EQ(WindowsError(ERROR_FILE_NOT_FOUND).Message(), text);
  EXPECT_TRUE(withOp.Is(kWindowsError));
  ASSERT_NE(withOp.As<WindowsErrorCode>(), nullptr);
  EXPECT_EQ(withOp.As<WindowsErrorCode>()->code, uint32_t{ERROR_FILE_NOT_FOUND});
}

TEST(WindowsErrorTest, IsWindowsErrorLooksThroughCauses) {
  base::Error wrapped = base::Errorf("reading: %w", WindowsError(ERROR_ACCESS_DENIED, "open"));
  EXPECT_TRUE(IsWindowsError(wrapped, ERROR_ACCESS_DENIED));
  EXPECT_FALSE(IsWindowsError(wrapped, ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(IsWindowsError(base::Error("plain"), ERROR_ACCESS_DENIED));
}

TEST(WindowsErrorTest, UnknownCodeNamesTheNumber) {
  EXPECT_EQ(WindowsErrorText(0x2FFFFFFF), "Windows error 805306367");
}

}  // namespace
}  // namespace winutil
