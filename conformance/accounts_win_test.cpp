// The mechanics of a run as another identity, shown with this process's own:
// the host started with a token, and the host as a temporary service (under
// Wine its service manager starts it as Wine's user; on Windows as
// LocalSystem).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "conformance/accounts_internal.h"
#include "harness/program_path.h"

namespace conformance {
namespace {

TEST(AccountsTest, RunsThroughTheHostAndLeavesNoService) {
  struct Runner {
    std::string name;
    std::function<base::Result<harness::RunResult>(const harness::ProcessOptions&, base::Deadline)> run;
  };
  const std::vector<Runner> runners = {{"with a token", detail::RunWithOwnToken},
                                       {"as a service", detail::RunAsService}};
  auto before = detail::ServiceNames();
  ASSERT_TRUE(before.has_value()) << before.error().Message();
  for (const Runner& r : runners) {
    SCOPED_TRACE(r.name);
    harness::ProcessOptions o;
    o.program = harness::HostPath(TESSEL_TEST_CHILD);
    o.args = {"--echo-stdin", "--env", "TESSEL_ACCOUNTS_CHECK", "--err", "e", "--args", "a \"b\" c\\", "",
              "--exit",       "3"};
    o.env = {{"TESSEL_ACCOUNTS_CHECK", "x y"}};
    o.stdin_data = "in\n";
    auto run = r.run(o, base::Deadline::After(std::chrono::seconds(60)));
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    std::string out = run->out;
    std::erase(out, '\r');
    EXPECT_EQ(out, "in\nx y\na \"b\" c\\\n\n--exit\n3\n");
    EXPECT_EQ(run->err, "e");
    EXPECT_EQ(run->exit_code, 0);
  }
  auto after = detail::ServiceNames();
  ASSERT_TRUE(after.has_value()) << after.error().Message();
  EXPECT_EQ(*after, *before);
}

}  // namespace
}  // namespace conformance
