#include "harness/env.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "harness/process.h"
#include "harness/program_path.h"

namespace harness {
namespace {

// What a child process finds in `name`: its value, or "<unset>".
std::string SeenByAChild(const std::string& name) {
  ProcessOptions o;
  o.program = HostPath(TESSEL_TEST_CHILD);
  o.args = {"--env", name};
  auto r = RunProgram(o, base::Deadline::After(std::chrono::seconds(30)));
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  if (!r) return "";
  std::string out = r->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A profile path outside any one code page: Latin, Greek and Chinese letters.
const std::string kProfile = "C:\\Users\\J\xC3\xBCrgen \xCE\xA9mega \xE6\xB5\x8B\xE8\xAF\x95";

TEST(ScopedEnvTest, ANonASCIIValueIsPutBackWhole) {
  const std::string name = "TESSEL_ENV_TEST_PROFILE";
  SetEnv(name, kProfile);
  ASSERT_EQ(GetEnv(name), kProfile);
  for (std::optional<std::string_view> during :
       {std::optional<std::string_view>("elsewhere"), std::optional<std::string_view>(std::nullopt)}) {
    SCOPED_TRACE(during ? "replaced" : "removed");
    {
      ScopedEnv scoped(name, during);
      EXPECT_EQ(GetEnv(name), during ? std::optional<std::string>(*during) : std::nullopt);
    }
    EXPECT_EQ(GetEnv(name), kProfile);
    EXPECT_EQ(SeenByAChild(name), kProfile);
  }
  UnsetEnv(name);
}

TEST(ScopedEnvTest, ANonASCIIValueIsSetForTheScope) {
  const std::string name = "TESSEL_ENV_TEST_SCOPED";
  UnsetEnv(name);
  {
    ScopedEnv scoped(name, kProfile);
    EXPECT_EQ(GetEnv(name), kProfile);
    EXPECT_EQ(SeenByAChild(name), kProfile);
  }
  EXPECT_EQ(GetEnv(name), std::nullopt);
  EXPECT_EQ(SeenByAChild(name), "<unset>");
}

}  // namespace
}  // namespace harness
