#include "cmd/tessel-engine-sim/record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness/result_matchers.h"

namespace enginesim {
namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RequestLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("enginesim-record-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".jsonl");
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_;
};

TEST_F(RequestLogTest, EachAppendIsOneLineOnDiskAtOnce) {
  auto log = RequestLog::Create(path_.string());
  ASSERT_TRUE(log.has_value()) << log.error().Message();
  RecordedRequest a{Service::kEngine,
                    "GET",
                    "/localapi/v0/status?peers=false",
                    {{"Host", "local-tailscaled.sock"}, {"Tailscale-Cap", "142"}},
                    ""};
  RecordedRequest b{Service::kTailscale, "PATCH", "/localapi/v0/prefs", {}, "{\"WantRunningSet\":true}\n<&>"};
  ASSERT_TRUE((*log)->Append(a).has_value());
  EXPECT_EQ(ReadFile(path_),
            R"({"service":"engine","method":"GET","path":"/localapi/v0/status?peers=false","headers":[)"
            R"({"name":"Host","value":"local-tailscaled.sock"},{"name":"Tailscale-Cap","value":"142"}],"body":""})"
            "\n");
  ASSERT_TRUE((*log)->Append(b).has_value());
  auto parsed = ParseRequestLog(ReadFile(path_));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
  EXPECT_EQ(*parsed, (std::vector<RecordedRequest>{a, b}));
}

TEST_F(RequestLogTest, CreateEmptiesAnOldFile) {
  std::ofstream(path_) << "old\n";
  auto log = RequestLog::Create(path_.string());
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(ReadFile(path_), "");
}

TEST(RequestLogCreateTest, FailsInAMissingDirectory) {
  auto log = RequestLog::Create("/nonexistent-dir-for-enginesim/record.jsonl");
  ASSERT_FALSE(log.has_value());
  EXPECT_TRUE(
      log.error().Message().starts_with(R"(create record file "/nonexistent-dir-for-enginesim/record.jsonl": )"))
      << log.error().Message();
}

TEST(RecordedRequestTest, HeaderLookupIgnoresCase) {
  RecordedRequest r{Service::kEngine, "GET", "/", {{"tailscale-cap", "142"}, {"Tailscale-Cap", "1"}}, ""};
  EXPECT_EQ(r.Header("Tailscale-Cap"), "142");
  EXPECT_EQ(r.Header("TAILSCALE-CAP"), "142");
  EXPECT_EQ(r.Header("Tailscale-Ca"), std::nullopt);
}

TEST(ParseRequestLogTest, ReportsTheBadLine) {
  auto parsed = ParseRequestLog("{\"method\":\"GET\"}\n\n{\"method\":\"GET\",\"x\":1}\n");
  EXPECT_THAT(parsed, harness::FailedWithMessage(R"(record line 3: json: unknown field "x")"));
}

}  // namespace
}  // namespace enginesim
