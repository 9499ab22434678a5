#include "util/startup/startup_win.h"

#include <gtest/gtest.h>

#include "util/startup/startup.h"

namespace startup {
namespace {

struct Call {
  int calls = 0;
  PROCESS_MITIGATION_POLICY policy = ProcessDEPPolicy;
  SIZE_T length = 0;
  DWORD flags = 0;
};
Call recorded;
DWORD answer = 0;

BOOL WINAPI recordingSet(PROCESS_MITIGATION_POLICY policy, PVOID buffer, SIZE_T length) {
  ++recorded.calls;
  recorded.policy = policy;
  recorded.length = length;
  recorded.flags = static_cast<PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY*>(buffer)->Flags;
  if (answer == 0) return TRUE;
  SetLastError(answer);
  return FALSE;
}

// The policy asked for is enforcement (not auditing) of the redirection
// trust; what an older system answers comes back without ending anything.
TEST(StartupWinTest, AsksForTheRedirectionTrustPolicy) {
  struct Case {
    const char* name;
    DWORD answer;
  };
  const Case cases[] = {
      {"offered", 0},
      {"a system that does not know the policy", ERROR_INVALID_PARAMETER},
      {"refused", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorded = {};
    answer = c.answer;
    EXPECT_EQ(enforceRedirectionTrust(recordingSet), c.answer);
    EXPECT_EQ(recorded.calls, 1);
    EXPECT_EQ(recorded.policy, ProcessRedirectionTrustPolicy);
    EXPECT_EQ(recorded.length, sizeof(PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY));
    PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY want = {};
    want.EnforceRedirectionTrust = 1;
    EXPECT_EQ(recorded.flags, want.Flags);
  }
  EXPECT_EQ(enforceRedirectionTrust(nullptr), 0u);
}

// The whole preparation on this system (Wine's kernel32), which goes on.
TEST(StartupWinTest, PreparesThisProcess) {
  PrepareProcess();
  SUCCEED();
}

}  // namespace
}  // namespace startup
