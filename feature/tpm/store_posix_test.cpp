#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/encoding.h"
#include "feature/tpm/simulator_test.h"
#include "feature/tpm/store.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"
#include "paths/paths.h"

namespace tpm {
namespace {

namespace fs = std::filesystem;

class TPMStoreModeTest : public SimulatorTest {};

// Only the owner may read the sealed file, from its creation through every
// rewrite; a wider mode of an older file does not survive a write.
TEST_F(TPMStoreModeTest, FileIsOwnerOnly) {
  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  auto s = newStore(base::DiscardLog(), Path());
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(fs::status(Path()).permissions() & fs::perms::all, ownerOnly);

  fs::permissions(Path(), fs::perms::all);
  std::string v = "v";
  ASSERT_TRUE((*s)->WriteState("k", base::Bytes(v.begin(), v.end())).has_value());
  EXPECT_EQ(fs::status(Path()).permissions() & fs::perms::all, ownerOnly);
}

// A linked state directory and a planted state file are refused before the
// TPM is asked for anything, each with the step's own message.
TEST(TPMStoreRefusalTest, LinkedDirectoryAndForeignFile) {
  auto dir = harness::ScratchDir::Create("tpmstore");
  ASSERT_TRUE(dir.has_value());
  fs::create_directory(dir->Join("elsewhere"));
  ASSERT_EQ(::symlink(dir->Join("elsewhere").c_str(), dir->Join("tessel").c_str()), 0);
  auto linked = newStore(base::DiscardLog(), "tpmseal:" + dir->Join("tessel/server-state.conf"));
  EXPECT_THAT(linked, harness::FailedWith(paths::kErrStateLink, ::testing::StartsWith("creating state directory: ")));
  EXPECT_TRUE(fs::is_empty(dir->Join("elsewhere")));

  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  auto planted = dir->WriteFile("server-state.conf", R"({"key":null,"nonce":"","data":""})");
  ASSERT_TRUE(planted.has_value());
  ASSERT_EQ(::chown(planted->c_str(), 1234, 1234), 0);
  auto foreign = newStore(base::DiscardLog(), *planted);
  EXPECT_THAT(foreign, harness::FailedWith(paths::kErrUntrustedOwner,
                                           ::testing::StartsWith("failed to open \"" + *planted + "\": ")));
}

}  // namespace
}  // namespace tpm
