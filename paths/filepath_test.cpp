#include "paths/filepath_internal.h"

#include <gtest/gtest.h>

namespace paths {
namespace {

struct Case {
  const PathStyle* style;
  std::string in;
  std::string want;
};

TEST(FilepathTest, Clean) {
  const Case cases[] = {
      {&kPosixStyle, "", "."},
      {&kPosixStyle, "/", "/"},
      {&kPosixStyle, "a//b/", "a/b"},
      {&kPosixStyle, "./a/./b/.", "a/b"},
      {&kPosixStyle, "/../a", "/a"},
      {&kPosixStyle, "a/../..", ".."},
      {&kPosixStyle, "a\\b", "a\\b"},
      {&kWindowsStyle, "", "."},
      {&kWindowsStyle, "C:\\ProgramData\\\\Lumenfield\\", "C:\\ProgramData\\Lumenfield"},
      {&kWindowsStyle, "C:/x//y/", "C:\\x\\y"},
      {&kWindowsStyle, "C:", "C:."},
      {&kWindowsStyle, "C:\\", "C:\\"},
      {&kWindowsStyle, "C:\\..\\x", "C:\\x"},
      {&kWindowsStyle, "\\\\host\\share\\a\\..\\b", "\\\\host\\share\\b"},
      {&kWindowsStyle, "//host/share", "\\\\host\\share"},
      {&kWindowsStyle, "a\\\\b\\", "a\\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanPath(*c.style, c.in), c.want);
  }
}

TEST(FilepathTest, Join) {
  EXPECT_EQ(joinPath(kWindowsStyle, {"", "Lumenfield", "Tessel", "server-state.conf"}),
            "Lumenfield\\Tessel\\server-state.conf");
  EXPECT_EQ(joinPath(kWindowsStyle, {"C:\\ProgramData\\", "Lumenfield", "", "Tessel"}),
            "C:\\ProgramData\\Lumenfield\\Tessel");
  EXPECT_EQ(joinPath(kWindowsStyle, {"", ""}), "");
  EXPECT_EQ(joinPath(kPosixStyle, {"/var/lib", "Lumenfield", "server-state.conf"}),
            "/var/lib/Lumenfield/server-state.conf");
  EXPECT_EQ(joinPath(kPosixStyle, {"/srv//data/", "x"}), "/srv/data/x");
  EXPECT_EQ(joinPath(kPosixStyle, {}), "");
}

TEST(FilepathTest, BaseName) {
  const Case cases[] = {
      {&kPosixStyle, "", "."},
      {&kPosixStyle, "/", "/"},
      {&kPosixStyle, "/a/tessel/", "tessel"},
      {&kPosixStyle, "tessel", "tessel"},
      {&kPosixStyle, "a\\Tessel", "a\\Tessel"},
      {&kWindowsStyle, "C:\\x\\Tessel\\", "Tessel"},
      {&kWindowsStyle, "C:/x/TESSEL", "TESSEL"},
      {&kWindowsStyle, "C:\\", "\\"},
      {&kWindowsStyle, "C:Tessel", "Tessel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(baseName(*c.style, c.in), c.want);
  }
}

TEST(FilepathTest, DirName) {
  const Case cases[] = {
      {&kPosixStyle, "/a/b", "/a"},
      {&kPosixStyle, "/b", "/"},
      {&kPosixStyle, "b", "."},
      {&kPosixStyle, "a//b/c", "a/b"},
      {&kWindowsStyle, "C:\\x\\server-state.conf", "C:\\x"},
      {&kWindowsStyle, "C:/x/y/f", "C:\\x\\y"},
      {&kWindowsStyle, "f", "."},
      {&kWindowsStyle, "C:f", "C:."},
      {&kWindowsStyle, "C:\\f", "C:\\"},
      {&kWindowsStyle, "\\\\host\\share\\f", "\\\\host\\share\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(dirName(*c.style, c.in), c.want);
  }
}

}  // namespace
}  // namespace paths
