#include <gtest/gtest.h>

#include <filesystem>

#include "base/encoding.h"
#include "feature/tpm/simulator_test.h"
#include "feature/tpm/store.h"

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

}  // namespace
}  // namespace tpm
