#include "conformance/host_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"

namespace conformance {
namespace {

using ::testing::HasSubstr;

// Everything a request holds comes back from its arguments, whatever the
// program's own arguments look like.
TEST(HostProtocolTest, ArgumentsRoundTrip) {
  const std::vector<HostRequest> requests = {
      {HostMode::kRun, "C:\\x y\\exchange", std::chrono::milliseconds(1), {}, false, "C:\\p.exe", {}},
      {HostMode::kService,
       "D:\\e",
       std::chrono::milliseconds(60000),
       {{"ProgramData", "C:\\a b"}, {"TESSEL_X", "k=v=w"}, {"EMPTY", ""}},
       true,
       "C:\\prog dir\\tessel-migrate.exe",
       {"prepare-state", "--", "--env", "--stdin", "", "a\"b\\"}},
  };
  for (const HostRequest& r : requests) {
    SCOPED_TRACE(r.program);
    auto back = ParseHostArguments(HostArguments(r));
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    EXPECT_EQ(back->mode, r.mode);
    EXPECT_EQ(back->exchange_dir, r.exchange_dir);
    EXPECT_EQ(back->limit, r.limit);
    EXPECT_EQ(back->env, r.env);
    EXPECT_EQ(back->has_stdin, r.has_stdin);
    EXPECT_EQ(back->program, r.program);
    EXPECT_EQ(back->args, r.args);
  }
}

TEST(HostProtocolTest, RefusesMalformedArguments) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"run", "D", "100", "--"},
      {"serve", "D", "100", "--", "P"},
      {"run", "D", "0", "--", "P"},
      {"run", "D", "1x", "--", "P"},
      {"run", "D", "100", "--env", "NOVALUE", "--", "P"},
      {"run", "D", "100", "--env", "=X", "--", "P"},
      {"run", "D", "100", "--what", "--", "P"},
      {"run", "D", "100", "P"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_FALSE(ParseHostArguments(args).has_value());
  }
}

// No status file: still running. A status file: the run is over, and says how.
TEST(HostProtocolTest, ResultFromTheExchangeFolder) {
  auto dir = harness::ScratchDir::Create();
  ASSERT_TRUE(dir.has_value()) << dir.error().Message();
  auto none = ReadHostResult(dir->path());
  ASSERT_TRUE(none.has_value()) << none.error().Message();
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(dir->WriteFile(kHostStdout, "out\n").has_value());
  ASSERT_TRUE(dir->WriteFile(kHostStderr, "err").has_value());
  ASSERT_TRUE(dir->WriteFile(kHostStatus, "-1073741819").has_value());
  auto done = ReadHostResult(dir->path());
  ASSERT_TRUE(done.has_value() && done->has_value());
  EXPECT_EQ((*done)->exit_code, -1073741819);
  EXPECT_EQ((*done)->out, "out\n");
  EXPECT_EQ((*done)->err, "err");
  ASSERT_TRUE(dir->WriteFile(kHostStatus, "error: cannot start it").has_value());
  EXPECT_THAT(ReadHostResult(dir->path()), harness::FailedWithMessage(HasSubstr("cannot start it")));
  ASSERT_TRUE(dir->WriteFile(kHostStatus, "7 ").has_value());
  EXPECT_FALSE(ReadHostResult(dir->path()).has_value());
}

}  // namespace
}  // namespace conformance
