/*
 * Checks what OpenTransport makes of TESSEL_TEST_TPM in either kind of build. With the test hooks
 * compiled in, bad addresses must fail at parsing or connecting, and good ones go straight to the
 * parser, so no simulator has to run. Without the hooks, the one remaining test looks for signs
 * that the variable was read.
 */
#include "feature/tpm/tpm2/transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "feature/tpm/tpm2/simulator_transport_internal.h"
#include "harness/env.h"
#include "harness/result_matchers.h"

namespace tpm2 {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

#if TESSEL_TEST_HOOKS

TEST(OpenTransportTest, MalformedSimulatorAddressIsRefused) {
  // 0 and 65536 are the nearest ports outside the range. Cut to 16 bits, 99999 would pass as
  // 34463. An IPv6 host needs its brackets.
  const char* cases[] = {"127.0.0.1",       "127.0.0.1:",      ":2321",           "127.0.0.1:port", "127.0.0.1:0",
                         "127.0.0.1:65536", "127.0.0.1:99999", "127.0.0.1:-1",    "127.0.0.1:23 ",  "::1:2321",
                         "[::1]",           "[::1:2321",       "127.0.0.1:123456"};
  for (const char* value : cases) {
    SCOPED_TRACE(value);
    ::harness::ScopedEnv env("TESSEL_TEST_TPM", value);
    auto tpm = OpenTransport();
    ASSERT_THAT(tpm, harness::FailedWithMessage("malformed TESSEL_TEST_TPM \"" + std::string(value) +
                                                "\": want host:port with a port from 1 to 65535"));
    // A mistyped address must not pass for a computer without a TPM.
    EXPECT_FALSE(tpm.error().Is(kErrNoDevice));
  }
}

TEST(OpenTransportTest, SimulatorAddressForms) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:2321", "127.0.0.1", 2321},
      {"[::1]:65535", "::1", 65535},
      {"10.0.0.7:1", "10.0.0.7", 1},
  };
  // Ports 1 and 65535 are the ends of the range; the brackets are not part of the host.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto addr = detail::ParseSimulatorAddress(c.text);
    ASSERT_TRUE(addr.has_value()) << addr.error().Message();
    EXPECT_EQ(addr->host, c.host);
    EXPECT_EQ(addr->port, c.port);
  }
}

TEST(OpenTransportTest, SimulatorHostMustBeAnIPAddress) {
  ::harness::ScopedEnv env("TESSEL_TEST_TPM", "localhost:2321");
  // The text has the form host:port, so the error comes from the connecting step, not the parser.
  auto tpm = OpenTransport();
  EXPECT_THAT(tpm, harness::FailedWithMessage(
                       "connecting to the TPM simulator at localhost:2321: \"localhost\" is not an IP address"));
}

TEST(OpenTransportTest, SimulatorThatDoesNotListenFailsToOpen) {
  // Nothing listens on port 1 of the loopback address.
  ::harness::ScopedEnv env("TESSEL_TEST_TPM", "127.0.0.1:1");
  auto tpm = OpenTransport();
  // Only the start is compared, as the rest is the system's wording.
  ASSERT_THAT(tpm, harness::FailedWithMessage(StartsWith("connecting to the TPM simulator at 127.0.0.1:1: connect: ")));
  EXPECT_FALSE(tpm.error().Is(kErrNoDevice));
}

#else

TEST(OpenTransportTest, ReleaseBuildIgnoresSimulatorAddress) {
  ::harness::ScopedEnv env("TESSEL_TEST_TPM", "not an address");
  auto tpm = OpenTransport();
  if (tpm.has_value()) GTEST_SKIP() << "this computer has a TPM";
  // A test build would refuse this value with an error naming the variable. Any device failure
  // passes here, as long as that name is absent.
  EXPECT_THAT(tpm.error().Message(), ::testing::Not(HasSubstr("TESSEL_TEST_TPM")));
}

#endif

}  // namespace
}  // namespace tpm2
