#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace harness {
namespace {

TEST(ScratchDirTest, FreshDirectoryRemovedWithItsFiles) {
  std::string path;
  {
    auto a = ScratchDir::Create("scratch-test");
    auto b = ScratchDir::Create("scratch-test");
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_NE(a->path(), b->path());
    EXPECT_TRUE(std::filesystem::is_directory(a->path()));
    EXPECT_TRUE(std::filesystem::is_empty(a->path()));
    EXPECT_TRUE(std::filesystem::path(a->path()).filename().string().starts_with("scratch-test-"));
    path = a->path();

    auto written = a->WriteFile("f.txt", std::string("bytes\0\r\n", 8));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, a->Join("f.txt"));
    EXPECT_EQ(*a->ReadFile("f.txt"), std::string("bytes\0\r\n", 8));
    std::filesystem::create_directories(a->Join("sub/dir"));
    ASSERT_TRUE(a->WriteFile("sub/dir/g", "x").has_value());

    ScratchDir moved = std::move(*a);
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ScratchDirTest, ReadingAMissingFileFails) {
  auto d = ScratchDir::Create();
  ASSERT_TRUE(d.has_value());
  auto r = d->ReadFile("missing");
  EXPECT_THAT(r, harness::FailedWithMessage("open " + d->Join("missing") + " failed"));
}

}  // namespace
}  // namespace harness
