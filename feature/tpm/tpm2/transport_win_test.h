#pragma once

// Tests only, Windows only: a TBS played by the test, as a function table for
// openTBS or SetTBSForTesting.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "feature/tpm/tpm2/transport_win.h"

namespace tpm2 {

// What the fake TBS was given, and what it answers.
struct FakeTBS {
  UINT32 tpmVersion = detail::kTPMVersion20;
  UINT32 deviceInfoResult = 0;
  UINT32 createResult = 0;
  UINT32 submitResult = 0;
  // How many calls a still-starting service answers first with
  // TBS_E_SERVICE_START_PENDING.
  int deviceInfoPending = 0;
  int createPending = 0;
  // Copied into the response buffer even when the submission fails, as a
  // TBS may leave a partial response behind.
  base::Bytes response;
  // The size reported back; zero reports the size of `response`.
  UINT32 reportedSize = 0;
  // Called with the response buffer before it is filled.
  std::function<void(BYTE*)> onSubmit;

  int deviceInfoCalls = 0;
  UINT32 deviceInfoSize = 0;
  std::vector<detail::TBSContextParams2> createParams;
  std::vector<std::pair<UINT32, UINT32>> localityAndPriority;
  std::vector<UINT32> responseBufferSizes;
  base::Bytes lastCommand;
  std::vector<void*> closed;
};

// The fake the entry points below serve; set by FakeTBSTest.
inline FakeTBS* fake = nullptr;
inline int contextToken;

inline UINT32 WINAPI FakeGetDeviceInfo(UINT32 size, void* info) {
  ++fake->deviceInfoCalls;
  fake->deviceInfoSize = size;
  if (fake->deviceInfoPending > 0) {
    --fake->deviceInfoPending;
    return detail::kTBSErrServiceStartPending;
  }
  auto* i = static_cast<detail::TBSDeviceInfo*>(info);
  i->structVersion = 1;
  i->tpmVersion = fake->tpmVersion;
  return fake->deviceInfoResult;
}

inline UINT32 WINAPI FakeContextCreate(const detail::TBSContextParams2* params, void** context) {
  fake->createParams.push_back(*params);
  if (fake->createPending > 0) {
    --fake->createPending;
    return detail::kTBSErrServiceStartPending;
  }
  if (fake->createResult != 0) return fake->createResult;
  *context = &contextToken;
  return 0;
}

inline UINT32 WINAPI FakeSubmitCommand(void* context, UINT32 locality, UINT32 priority, const BYTE* command,
                                       UINT32 commandSize, BYTE* response, UINT32* responseSize) {
  EXPECT_EQ(context, &contextToken);
  fake->localityAndPriority.emplace_back(locality, priority);
  fake->responseBufferSizes.push_back(*responseSize);
  fake->lastCommand.assign(command, command + commandSize);
  if (fake->onSubmit) fake->onSubmit(response);
  std::copy(fake->response.begin(), fake->response.end(), response);
  if (fake->submitResult != 0) return fake->submitResult;
  *responseSize = fake->reportedSize != 0 ? fake->reportedSize : static_cast<UINT32>(fake->response.size());
  return 0;
}

inline UINT32 WINAPI FakeContextClose(void* context) {
  fake->closed.push_back(context);
  return 0;
}

class FakeTBSTest : public ::testing::Test {
 protected:
  FakeTBSTest() { fake = &tbs; }
  ~FakeTBSTest() override { fake = nullptr; }
  const detail::TBSAPI api{FakeGetDeviceInfo, FakeContextCreate, FakeSubmitCommand, FakeContextClose};
  FakeTBS tbs;
};

}  // namespace tpm2
