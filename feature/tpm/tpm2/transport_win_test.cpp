/*
 * Exercises the Windows TBS transport, partly against the system's own library and partly against
 * a fake function table. In the fake tests, openTBS or openTBSWith calls the table's entries,
 * which record their arguments in the fixture's `tbs` and answer from the fields a test set there
 * beforehand. An opening asks for the device information, then creates a context; the transport it
 * returns submits commands and closes that context. Tables of cases share one fixture object, so
 * each round resets `tbs` before choosing its answers. Retry tests pass in a recorder in place of
 * a real wait and then judge the waits it was asked for.
 */
#include "feature/tpm/tpm2/transport_win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "crypto/random.h"
#include "feature/tpm/tpm2/freed_memory_test.h"
#include "feature/tpm/tpm2/transport.h"
#include "feature/tpm/tpm2/transport_win_test.h"
#include "harness/env.h"
#include "harness/result_matchers.h"

namespace tpm2 {
namespace {

using harness::FailedWith;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

TEST(TBSTransportTest, WineHasNoTPM) {
  if (!harness::RunningUnderWine()) GTEST_SKIP() << "only Wine's tbs.dll is known to find no TPM";
  // Empty counts as unset: the device path is taken in every build.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value == nullptr ? "unset" : "empty");
    std::optional<std::string_view> v;
    // A null pointer must not be turned into a string_view, which would read through it. The
    // optional therefore stays empty in the first round, and holds a present but empty string in
    // the second.
    if (value != nullptr) v = value;
    harness::ScopedEnv env("TESSEL_TEST_TPM", v);
    auto tpm = OpenTransport();
    EXPECT_THAT(tpm, FailedWith(kErrNoDevice, "Tbsi_GetDeviceInfo: TBS error 0x8028400F (TBS_E_TPM_NOT_FOUND)"));
  }
}

TEST(TBSTransportTest, MissingLibraryMeansNoDevice) {
  // The library name is a parameter, so a failing load can be provoked without touching the real
  // library. The text after the colon is left open; the error kind and the name in the message are
  // fixed.
  auto api = detail::loadTBSLibrary(L"tessel-no-such-tbs.dll");
  EXPECT_THAT(api, FailedWith(kErrNoDevice, StartsWith("loading tessel-no-such-tbs.dll: ")));
}

TEST(TBSTransportTest, SystemLibraryHasTheEntryPoints) {
  auto api = detail::loadTBS();
  // ASSERT rather than EXPECT, because the checks below read through the result and need it to
  // hold a table.
  ASSERT_TRUE(api.has_value()) << api.error().Message();
  EXPECT_NE(api->getDeviceInfo, nullptr);
  EXPECT_NE(api->contextCreate, nullptr);
  EXPECT_NE(api->submitCommand, nullptr);
  EXPECT_NE(api->contextClose, nullptr);
}

const base::Bytes kCommand = {0x80, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x01, 0x44, 0x00, 0x00};

TEST_F(FakeTBSTest, OpensAContextForTPM20AndSubmitsAtLocalityZeroNormalPriority) {
  tbs.response = {0x80, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x00};
  auto tpm = detail::openTBS(api);
  ASSERT_TRUE(tpm.has_value()) << tpm.error().Message();
  // The size passed along tells TBS how much it may write, so it has to match the structure that
  // receives the answer.
  EXPECT_EQ(tbs.deviceInfoSize, sizeof(detail::TBSDeviceInfo));
  ASSERT_EQ(tbs.createParams.size(), 1u);
  EXPECT_EQ(tbs.createParams[0].version, 2u);
  // 4 is bit 2 alone, so an additional flag fails this check just as a missing one does.
  EXPECT_EQ(tbs.createParams[0].flags, 4u);

  auto response = (*tpm)->Send(kCommand);
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  EXPECT_THAT(*response, ElementsAreArray(tbs.response));
  EXPECT_THAT(tbs.lastCommand, ElementsAreArray(kCommand));
  ASSERT_EQ(tbs.localityAndPriority.size(), 1u);
  // The fake stores (locality, priority) for each submission, so this pair is the locality zero
  // and normal priority of the test's name.
  EXPECT_EQ(tbs.localityAndPriority[0], std::make_pair(UINT32{0}, UINT32{200}));
  // The fake notes this size on entry, before it overwrites it with the response's length. 4096 is
  // thus the capacity offered, not the ten bytes that came back.
  EXPECT_EQ(tbs.responseBufferSizes[0], 4096u);

  // Close may be repeated: both calls succeed, but the list below holds a single entry, so the
  // second one does not reach TBS.
  EXPECT_TRUE((*tpm)->Close().has_value());
  EXPECT_TRUE((*tpm)->Close().has_value());
  EXPECT_EQ(tbs.closed, std::vector<void*>{&contextToken});
  auto after = (*tpm)->Send(kCommand);
  EXPECT_THAT(after, harness::FailedWithMessage("TBS context is closed"));
}

// The result is a temporary, so the transport in it is destroyed before the check. The destructor
// has to close the context by itself, since nothing here calls Close.
TEST_F(FakeTBSTest, DestroyingTheTransportClosesTheContext) {
  { ASSERT_TRUE(detail::openTBS(api).has_value()); }
  EXPECT_EQ(tbs.closed, std::vector<void*>{&contextToken});
}

TEST_F(FakeTBSTest, DeviceMustBeTPM20) {
  // The device query itself still succeeds; the opening must refuse on the version it reads from
  // the answer.
  tbs.tpmVersion = 1;
  auto tpm = detail::openTBS(api);
  ASSERT_THAT(tpm, harness::FailedWithMessage("TPM device is not a TPM 2.0 device: its TPM version is 1"));
  // A device is there, though of the wrong kind, so this must stay distinguishable from having
  // none.
  EXPECT_FALSE(tpm.error().Is(kErrNoDevice));
  // The version is checked before a context is requested, so there is nothing to close on this
  // path.
  EXPECT_TRUE(tbs.createParams.empty());
}

TEST_F(FakeTBSTest, Failures) {
  struct Case {
    const char* name;
    // Selects which fake call fails, so one table covers the device query, the context and the
    // submission.
    UINT32 FakeTBS::*field;
    UINT32 code;
    std::string error;
    // Whether the error must count as kErrNoDevice. A disabled service and a deactivated TPM count
    // like a missing TPM, from either opening call; a stopped service does not.
    bool no_device;
  } cases[] = {
      {"no TPM", &FakeTBS::deviceInfoResult, 0x8028400F,
       "Tbsi_GetDeviceInfo: TBS error 0x8028400F (TBS_E_TPM_NOT_FOUND)", true},
      {"service stopped", &FakeTBS::deviceInfoResult, 0x80284008,
       "Tbsi_GetDeviceInfo: TBS error 0x80284008 (TBS_E_SERVICE_NOT_RUNNING)", false},
      {"context refused", &FakeTBS::createResult, 0x80284009,
       "Tbsi_Context_Create: TBS error 0x80284009 (TBS_E_TOO_MANY_TBS_CONTEXTS)", false},
      {"context without TPM", &FakeTBS::createResult, 0x8028400F,
       "Tbsi_Context_Create: TBS error 0x8028400F (TBS_E_TPM_NOT_FOUND)", true},
      {"service disabled", &FakeTBS::deviceInfoResult, 0x80284010,
       "Tbsi_GetDeviceInfo: TBS error 0x80284010 (TBS_E_SERVICE_DISABLED)", true},
      {"TPM deactivated", &FakeTBS::deviceInfoResult, 0x80284016,
       "Tbsi_GetDeviceInfo: TBS error 0x80284016 (TBS_E_DEACTIVATED)", true},
      {"context with service disabled", &FakeTBS::createResult, 0x80284010,
       "Tbsi_Context_Create: TBS error 0x80284010 (TBS_E_SERVICE_DISABLED)", true},
      {"context with TPM deactivated", &FakeTBS::createResult, 0x80284016,
       "Tbsi_Context_Create: TBS error 0x80284016 (TBS_E_DEACTIVATED)", true},
      {"submit failed", &FakeTBS::submitResult, 0x80284001,
       "Tbsip_Submit_Command: TBS error 0x80284001 (TBS_E_INTERNAL_ERROR)", false},
      {"command blocked", &FakeTBS::submitResult, 0x80280400,
       "Tbsip_Submit_Command: TBS error 0x80280400 (TPM_E_COMMAND_BLOCKED)", false},
      {"unnamed code", &FakeTBS::submitResult, 0x8028400C, "Tbsip_Submit_Command: TBS error 0x8028400C", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning keeps the object's address, so the global `fake` still points at it. Without the
    // reset, a code set by an earlier case would fail this one too early.
    tbs = FakeTBS{};
    tbs.*c.field = c.code;
    // The lambda gives TRY a function to return from, so a failed opening and a failed submission
    // end up in the same `result`.
    auto result = [&]() -> base::Result<base::Bytes> {
      std::unique_ptr<Transport> tpm = TRY(detail::openTBS(api));
      return tpm->Send(kCommand);
    }();
    ASSERT_THAT(result, harness::FailedWithMessage(c.error));
    EXPECT_EQ(result.error().Is(kErrNoDevice), c.no_device);
  }
}

// The waits an opening asked for, without sleeping.
struct Pauses {
  // Kept in the order asked, since ExpectShape compares neighbours.
  std::vector<std::chrono::milliseconds> asked;

  // The callable holds a pointer to this object, which must therefore stay in place and outlive
  // the opening that uses it.
  detail::TBSPause Pause() {
    return [this](std::chrono::milliseconds d) { asked.push_back(d); };
  }
  std::chrono::milliseconds Total() const {
    std::chrono::milliseconds total{0};
    for (auto d : asked) total += d;
    return total;
  }
  // Short at first, growing, and none long.
  void ExpectShape() const {
    // Guards front() on an empty vector. It leaves just this function; the calling test goes on,
    // already marked as failed.
    ASSERT_FALSE(asked.empty());
    EXPECT_GT(asked.front(), std::chrono::milliseconds(0));
    EXPECT_LE(asked.front(), std::chrono::milliseconds(50));
    for (size_t i = 0; i < asked.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_LE(asked[i], std::chrono::milliseconds(500));
      // The last one may be cut to fit the total.
      if (i > 0 && i + 1 < asked.size()) {
        // With waits of 50, 100, 200 and 30 ms, the final 30 is exempt; the same 30 in the middle
        // would fail.
        EXPECT_GE(asked[i], asked[i - 1]);
      }
    }
  }
};

// Right after boot the TBS service may still be starting: both calls of an
// opening are tried again until it runs.
TEST_F(FakeTBSTest, AStartingServiceIsWaitedFor) {
  struct Case {
    const char* name;
    // The number of pending answers before the fake gives its real one.
    int deviceInfoPending;
    int createPending;
  } cases[] = {
      {"device information, once", 1, 0},
      {"device information", 4, 0},
      {"context, once", 0, 1},
      {"context", 0, 6},
      {"device information, then the context", 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tbs = FakeTBS{};
    tbs.deviceInfoPending = c.deviceInfoPending;
    tbs.createPending = c.createPending;
    Pauses pauses;
    auto tpm = detail::openTBSWith(api, pauses.Pause());
    ASSERT_TRUE(tpm.has_value()) << tpm.error().Message();
    // Four pending answers mean five calls, the fifth being the one that succeeds.
    EXPECT_EQ(tbs.deviceInfoCalls, c.deviceInfoPending + 1);
    // The fake records the parameters before it decides on its answer, so refused attempts are
    // counted here as well.
    EXPECT_EQ(tbs.createParams.size(), static_cast<size_t>(c.createPending + 1));
    for (const detail::TBSContextParams2& p : tbs.createParams) {
      EXPECT_EQ(p.version, 2u);
      EXPECT_EQ(p.flags, 4u);
    }
    // In the last case, 3 + 5 = 8 waits accompany 4 + 6 = 10 calls: neither of the two successful
    // calls is followed by a wait.
    EXPECT_EQ(pauses.asked.size(), static_cast<size_t>(c.deviceInfoPending + c.createPending));
    pauses.ExpectShape();
    ASSERT_TRUE((*tpm)->Close().has_value());
    // However many attempts it took, one context was handed out, so one is closed.
    EXPECT_EQ(tbs.closed, std::vector<void*>{&contextToken});
  }
}

// One bound for the whole opening: a service that never gets to run ends it
// with its own code.
TEST_F(FakeTBSTest, AServiceThatStaysPendingEndsTheOpening) {
  struct Case {
    const char* name;
    int deviceInfoPending;
    int createPending;
    std::string error;
  } cases[] = {
      {"device information", INT_MAX, 0, "Tbsi_GetDeviceInfo: TBS error 0x8028400B (TBS_E_SERVICE_START_PENDING)"},
      {"context", 0, INT_MAX, "Tbsi_Context_Create: TBS error 0x8028400B (TBS_E_SERVICE_START_PENDING)"},
      {"device information, then the context", 20, INT_MAX,
       "Tbsi_Context_Create: TBS error 0x8028400B (TBS_E_SERVICE_START_PENDING)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tbs = FakeTBS{};
    tbs.deviceInfoPending = c.deviceInfoPending;
    tbs.createPending = c.createPending;
    Pauses pauses;
    auto tpm = detail::openTBSWith(api, pauses.Pause());
    ASSERT_THAT(tpm, harness::FailedWithMessage(c.error));
    // A service that is still starting says nothing about whether a TPM exists.
    EXPECT_FALSE(tpm.error().Is(kErrNoDevice));
    pauses.ExpectShape();
    // These are the recorded waits, not elapsed time. In the third case the 20 waits for the
    // device information count towards the same total as those for the context, so a separate
    // allowance for each call could exceed the upper limit.
    EXPECT_GE(pauses.Total(), std::chrono::seconds(15));
    EXPECT_LE(pauses.Total(), std::chrono::seconds(20));
    // A wait after each pending answer but the last.
    size_t pendingAnswers = static_cast<size_t>(c.deviceInfoPending - tbs.deviceInfoPending) +
                            static_cast<size_t>(c.createPending - tbs.createPending);
    EXPECT_EQ(pendingAnswers, pauses.asked.size() + 1);
    EXPECT_TRUE(tbs.closed.empty());
  }
}

// A computer without a TPM, and a service that failed, answer at once.
TEST_F(FakeTBSTest, OtherRefusalsAreNotTriedAgain) {
  struct Case {
    const char* name;
    UINT32 FakeTBS::*field;
    UINT32 code;
    int deviceInfoCalls;
    // Zero where the device query fails, because the opening stops there; one where the context
    // itself is refused.
    size_t createCalls;
    bool noDevice;
  } cases[] = {
      {"no TPM", &FakeTBS::deviceInfoResult, 0x8028400F, 1, 0, true},
      {"service disabled", &FakeTBS::deviceInfoResult, 0x80284010, 1, 0, true},
      {"TPM deactivated", &FakeTBS::deviceInfoResult, 0x80284016, 1, 0, true},
      {"service not running", &FakeTBS::deviceInfoResult, 0x80284008, 1, 0, false},
      {"context without TPM", &FakeTBS::createResult, 0x8028400F, 1, 1, true},
      {"context with service disabled", &FakeTBS::createResult, 0x80284010, 1, 1, true},
      {"context with TPM deactivated", &FakeTBS::createResult, 0x80284016, 1, 1, true},
      {"too many contexts", &FakeTBS::createResult, 0x80284009, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tbs = FakeTBS{};
    tbs.*c.field = c.code;
    Pauses pauses;
    auto tpm = detail::openTBSWith(api, pauses.Pause());
    ASSERT_FALSE(tpm.has_value());
    EXPECT_EQ(tpm.error().Is(kErrNoDevice), c.noDevice);
    EXPECT_EQ(tbs.deviceInfoCalls, c.deviceInfoCalls);
    EXPECT_EQ(tbs.createParams.size(), c.createCalls);
    // Not even one wait may be asked for, so the refusal reaches the caller without delay.
    EXPECT_TRUE(pauses.asked.empty());
  }
}

// The response buffer TBS was handed is either given back as the response,
// or zeroed before it is freed: a failed submission may leave part of a
// response in it.
TEST_F(FakeTBSTest, ResponseBufferIsWipedWhenItIsNotGivenBack) {
  // Random bytes make a chance match in unrelated memory practically impossible. Behind the ten
  // bytes below they give an answer of 42 bytes, well within the 4096-byte buffer.
  base::Bytes secret(32);
  crypto::RandomBytes(secret);
  base::Bytes answer = {0x80, 0x01, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00};
  answer.insert(answer.end(), secret.begin(), secret.end());
  struct Case {
    const char* name;
    UINT32 submitResult;
    // Zero lets the fake report the true length. 4097 is one more than the buffer holds and must
    // be refused, although the submission itself succeeded.
    UINT32 reportedSize;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"answered", 0, 0, ""},
      {"submit failed", 0x80284001, 0, "Tbsip_Submit_Command: TBS error 0x80284001 (TBS_E_INTERNAL_ERROR)"},
      {"size beyond the buffer", 0, 4097, "Tbsip_Submit_Command: response size 4097"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tbs = FakeTBS{};
    tbs.response = answer;
    tbs.submitResult = c.submitResult;
    tbs.reportedSize = c.reportedSize;
    BYTE* buffer = nullptr;
    // Runs before the fake copies the answer in, so the buffer is already tracked when the secret
    // reaches it.
    tbs.onSubmit = [&buffer](BYTE* b) {
      buffer = b;
      FreedMemoryWatch::Track(b);
    };
    auto tpm = detail::openTBS(api);
    ASSERT_TRUE(tpm.has_value()) << tpm.error().Message();
    // Started after the opening, so the findings concern Send alone.
    FreedMemoryWatch watch(secret);
    auto got = (*tpm)->Send(kCommand);
    // Ended while `got` is still alive and before the matchers run, so neither releasing the
    // response nor their own allocations enter the findings.
    FreedMemoryFindings f = watch.End();
    EXPECT_EQ(f.tracked, 1u);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->data(), buffer) << "the response must be the buffer TBS filled, not a copy";
      EXPECT_THAT(*got, ElementsAreArray(answer));
      // The caller still owns the buffer here, so it must not have been freed in either state.
      EXPECT_EQ(f.freedZeroed + f.freedDirty, 0u);
    } else {
      EXPECT_THAT(got, harness::FailedWithMessage(c.error));
      EXPECT_EQ(f.freedZeroed, 1u);
    }
    EXPECT_EQ(f.blocksWithSecret, 0u);
  }
}

}  // namespace
}  // namespace tpm2
