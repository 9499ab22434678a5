// The sealed store through the test TPM Base Services library (harness/tbs_dll)
// as the release programs reach the TPM. These tests run only as "tbs:...".

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "base/log.h"
#include "feature/tpm/simulator_test.h"
#include "feature/tpm/store.h"
#include "harness/env.h"
#include "harness/swtpm.h"

namespace tpm {
namespace {

class TPMStoreTBSTest : public SimulatorTest {};

// A command run right after boot, while the TPM service is still starting,
// opens the sealed file once the service runs.
TEST_F(TPMStoreTBSTest, OpensOnceTheStartingServiceRuns) {
  ASSERT_TRUE(::harness::TPMViaTBS()) << "run through ctest as tbs:";
  const base::Bytes value = {'s', 'e', 'a', 'l', 'e', 'd'};
  {
    auto created = newStore(base::DiscardLog(), Path());
    ASSERT_TRUE(created.has_value()) << created.error().Message();
    ASSERT_TRUE((*created)->WriteState("k", value).has_value());
  }
  ::harness::ScopedEnv starting("TESSEL_TEST_TBS_DEVICE", "tpm2@pending=1000");
  auto reopened = newStore(base::DiscardLog(), Path());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().Message();
  auto read = (*reopened)->ReadState("k");
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(*read, store::Value(value));
}

}  // namespace
}  // namespace tpm
