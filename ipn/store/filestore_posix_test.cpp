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

// The state directory is held from its check to the last write: one swapped
// for a link meanwhile gets no file, since every temporary file is proven to
// lie in the directory that was checked before anything is written to it.
TEST_F(FileStorePosixTest, DirectorySwappedAfterItsCheckGetsNoFile) {
  fs::create_directory(Path("elsewhere"));
  auto opened = NewFileStore(log_.Logf(), Path("tessel/server-state.conf"));
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  fs::rename(Path("tessel"), Path("tessel.checked"));
  ASSERT_EQ(::symlink(Path("elsewhere").c_str(), Path("tessel").c_str()), 0);
  base::Bytes secret = {'k', 'e', 'y'};
  EXPECT_THAT((*opened)->WriteState("_machinekey", secret), harness::FailedWith(paths::kErrStateLink));
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("elsewhere")), fs::directory_iterator()), 0);
  EXPECT_EQ(FileText(Path("tessel.checked/server-state.conf")), "{}");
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
