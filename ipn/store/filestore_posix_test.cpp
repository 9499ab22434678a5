#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "harness/result_matchers.h"
#include "ipn/store/helpers_test.h"
#include "ipn/store/store_internal.h"
#include "paths/paths.h"

namespace store {
namespace {

namespace fs = std::filesystem;

class FileStorePosixTest : public ScratchTest {};

// A state directory or state file that is a link fails the opening with the
// step's own message, and nothing is read or written behind the link.
TEST_F(FileStorePosixTest, LinksAreRefused) {
  fs::create_directory(Path("elsewhere"));
  WriteText(Path("elsewhere/server-state.conf"), R"({"planted":""})");
  ASSERT_EQ(::symlink(Path("elsewhere").c_str(), Path("tessel").c_str()), 0);
  auto through_dir = NewFileStore(log_.Logf(), Path("tessel/server-state.conf"));
  EXPECT_THAT(through_dir,
              harness::FailedWith(paths::kErrStateLink, testing::StartsWith("creating state directory: ")));

  ASSERT_EQ(::symlink(Path("elsewhere/server-state.conf").c_str(), Path("linked.conf").c_str()), 0);
  auto through_file = NewFileStore(log_.Logf(), Path("linked.conf"));
  EXPECT_THAT(through_file, harness::FailedWith(paths::kErrStateLink));
  EXPECT_EQ(FileText(Path("elsewhere/server-state.conf")), R"({"planted":""})");
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("elsewhere")), fs::directory_iterator()), 1);
}

// A state file that a standard user planted is not taken for the service's.
TEST_F(FileStorePosixTest, FileOfAnotherOwnerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  std::string path = Path("server-state.conf");
  WriteText(path, R"({"planted":""})");
  ASSERT_EQ(::chown(path.c_str(), 1234, 1234), 0);
  auto opened = NewFileStore(log_.Logf(), path);
  EXPECT_THAT(opened, harness::FailedWith(paths::kErrUntrustedOwner));
  EXPECT_EQ(FileText(path), R"({"planted":""})");
}

}  // namespace
}  // namespace store
