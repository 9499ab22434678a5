#include "harness/document_record.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/syserror.h"
#include "harness/env.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "harness/program_path_internal.h"
#include "harness/scratch_dir.h"

namespace harness {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

TEST(DocumentRecordTest, OnlyTheTwoProgramsAreRecorded) {
  struct Case {
    std::string path;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"/build/cmd/tessel-agent/tessel-agent", "tessel-agent"},
           {R"(Z:\build\cmd\tessel-migrate\tessel-migrate.exe)", "tessel-migrate"},
           {"tessel-migrate", "tessel-migrate"},
           {"/build/cmd/tessel-agent/tessel-agent-old", ""},
           {"/build/tessel-agent.exe.bak", ""},
           {"/build/tessel-agent/tessel-test-child", ""},
           {"/build/cmd/tessel-engine-sim/tessel-engine-sim", ""},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RecordedProgramName(c.path), c.want);
  }
}

TEST(DocumentRecordTest, LineKeepsTheBytesAsTheyWent) {
  ProgramRun run{"tessel-migrate", {"verify", "two words"}, 1, std::string("{\"a\":\"\xff<\"}\n"), "{}\r\n", "!"};
  EXPECT_EQ(EncodeProgramRun(run), R"({"program":"tessel-migrate","args":["verify","two words"],"exit_code":1,)"
                                   R"("stdin":"eyJhIjoi/zwifQo=","stdout":"e30NCg==","stderr":"IQ=="})"
                                   "\n");
  run.input.reset();
  run.errors.clear();
  EXPECT_EQ(EncodeProgramRun(run),
            R"({"program":"tessel-migrate","args":["verify","two words"],"exit_code":1,"stdin":null,)"
            R"("stdout":"e30NCg==","stderr":""})"
            "\n");
}

// The test child, copied under a program's name, stands in for the program.
class DocumentRecordRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto programs = ScratchDir::Create("tessel-record-programs");
    ASSERT_TRUE(programs.has_value()) << programs.error().Message();
    programs_.emplace(std::move(*programs));
    auto records = ScratchDir::Create("tessel-records");
    ASSERT_TRUE(records.has_value()) << records.error().Message();
    records_.emplace(std::move(*records));
    std::error_code ec;
    agent_ = programs_->Join("tessel-agent" + std::string(detail::kExecutableSuffix));
    fs::copy_file(fs::path(HostPath(TESSEL_TEST_CHILD)), fs::path(agent_), ec);
    ASSERT_FALSE(ec) << base::Error::FromSystem(ec).Message();
  }

  ProcessOptions Agent(std::vector<std::string> args) const {
    ProcessOptions o;
    o.program = agent_;
    o.args = std::move(args);
    return o;
  }

  // The content of every record file, in no particular order.
  std::vector<std::string> RecordFiles() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(fs::path(records_->path()))) {
      auto content = records_->ReadFile(entry.path().filename().string());
      EXPECT_TRUE(content.has_value()) << content.error().Message();
      if (content) out.push_back(*content);
    }
    return out;
  }

  std::optional<ScratchDir> programs_;
  std::optional<ScratchDir> records_;
  std::string agent_;
};

TEST_F(DocumentRecordRunTest, EachFinishedRunAddsOneLineToOneFile) {
  ScopedEnv env(std::string(kDocumentRecordVariable), records_->path());
  ProcessOptions given = Agent({"--echo-stdin", "--err", "on error", "--exit", "1"});
  given.stdin_data = "given\n";
  auto first = RunProgram(given, base::Deadline::After(seconds(30)));
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  ASSERT_EQ(first->exit_code, 1);

  auto second = Process::Start(Agent({"--echo-stdin"}));
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  ASSERT_TRUE(second->WriteStdin("written ").has_value());
  ASSERT_TRUE(second->WriteStdin("in parts\n").has_value());
  second->CloseStdin();
  auto code = second->Wait(base::Deadline::After(seconds(30)));
  ASSERT_TRUE(code.has_value()) << code.error().Message();

  auto none = RunProgram(Agent({"--out", "no input"}), base::Deadline::After(seconds(30)));
  ASSERT_TRUE(none.has_value()) << none.error().Message();

  EXPECT_EQ(RecordFiles(),
            std::vector<std::string>{
                EncodeProgramRun({"tessel-agent",
                                  {"--echo-stdin", "--err", "on error", "--exit", "1"},
                                  1,
                                  "given\n",
                                  first->out,
                                  "on error"}) +
                EncodeProgramRun({"tessel-agent", {"--echo-stdin"}, 0, "written in parts\n", second->Stdout(), ""}) +
                EncodeProgramRun({"tessel-agent", {"--out", "no input"}, 0, std::nullopt, "no input", ""})});
}

TEST_F(DocumentRecordRunTest, StandardInputFromAFileIsRecorded) {
  ScopedEnv env(std::string(kDocumentRecordVariable), records_->path());
  auto file = records_->WriteFile("input.json", "{\"from\":\"file\"}");
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  ProcessOptions o = Agent({"--out", "read"});
  o.stdin_file = *file;
  auto run = RunProgram(o, base::Deadline::After(seconds(30)));
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  ASSERT_TRUE(fs::remove(fs::path(*file)));
  EXPECT_EQ(RecordFiles(), std::vector<std::string>{EncodeProgramRun(
                               {"tessel-agent", {"--out", "read"}, 0, "{\"from\":\"file\"}", "read", ""})});
}

TEST_F(DocumentRecordRunTest, NothingIsRecordedWithoutAProgramOrADocument) {
  struct Case {
    std::string name;
    std::optional<std::string> variable;
    ProcessOptions options;
  };
  ProcessOptions child;
  child.program = HostPath(TESSEL_TEST_CHILD);
  child.args = {"--out", "{}"};
  ProcessOptions closed = Agent({"--out", "{}"});
  closed.stdout_closed = true;
  for (const Case& c : std::vector<Case>{
           {"variable unset", std::nullopt, Agent({"--out", "{}"})},
           {"variable empty", "", Agent({"--out", "{}"})},
           {"another program", records_->path(), child},
           {"standard output closed", records_->path(), closed},
       }) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(std::string(kDocumentRecordVariable), c.variable);
    auto run = RunProgram(c.options, base::Deadline::After(seconds(30)));
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    EXPECT_EQ(RecordFiles(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace harness
