#include "atomicfile/atomicfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "atomicfile/fault_ops.h"
#include "atomicfile/platform_test.h"
#include "atomicfile/replace_faults_test.h"
#include "atomicfile/scratch_test.h"
#include "atomicfile/writer/content.h"
#include "base/encoding.h"
#include "base/file.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"

namespace atomicfile {
namespace {

namespace fs = std::filesystem;
using harness::ScratchDir;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::EndsWith;
using ::testing::StartsWith;

// The names in `dir`, sorted.
std::vector<std::string> List(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::u8string n = e.path().filename().u8string();
    names.emplace_back(n.begin(), n.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// True for "<target>.tmp<digits>".
bool IsTempOf(const std::string& name, const std::string& target) {
  std::string prefix = target + ".tmp";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Large and of different lengths, so that a cut or a mix shows.
const std::string kOld = WriterContent(0, 96 * 1024 + 3);
const std::string kNew = WriterContent(1, 64 * 1024 + 11);

TEST(WriteFileTest, CreatesAMissingTarget) {
  ScratchDir dir = NewDir();
  std::string path = dir.Join("state.conf");
  auto r = WriteFile(path, base::AsBytes(kNew), 0600);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(Read(path), kNew);
  EXPECT_EQ(List(dir), std::vector<std::string>{"state.conf"});
}

TEST(WriteFileTest, ReplacesTheWholeContent) {
  ScratchDir dir = NewDir();
  std::string path = dir.Join("state.conf");
  for (const std::string& content : {kOld, kNew, std::string(), kOld}) {
    SCOPED_TRACE(content.size());
    auto r = WriteFile(path, base::AsBytes(content), 0600);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(Read(path), content);
    EXPECT_EQ(List(dir), std::vector<std::string>{"state.conf"});
  }
}

TEST(WriteFileTest, RefusesADirectoryAndCreatesNoTemporaryFile) {
  ScratchDir dir = NewDir();
  fs::create_directory(fs::path(dir.path()) / "state.conf");
  std::string path = dir.Join("state.conf");
  auto r = WriteFile(path, base::AsBytes(kNew), 0600);
  EXPECT_THAT(r, harness::FailedWithMessage(path + " already exists and is not a regular file"));
  EXPECT_EQ(List(dir), std::vector<std::string>{"state.conf"});
  EXPECT_TRUE(fs::is_empty(fs::path(dir.path()) / "state.conf"));
}

TEST(WriteFileTest, MissingDirectoryFailsWithTheCreateError) {
  ScratchDir dir = NewDir();
  std::string path = dir.Join("no-such-dir/state.conf");
  auto r = WriteFile(path, base::AsBytes(kNew), 0600);
  EXPECT_THAT(r, harness::FailedWithMessage(::testing::HasSubstr(path + ".tmp")));
  EXPECT_TRUE(List(dir).empty());
}

TEST(WriteFileTest, RelativePathsWork) {
  ScratchDir dir = NewDir();
  fs::path before = fs::current_path();
  fs::current_path(dir.path());
  auto first = WriteFile("state.conf", base::AsBytes(kOld), 0600);
  auto second = WriteFile("state.conf", base::AsBytes(kNew), 0600);
  fs::current_path(before);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  EXPECT_EQ(Read(dir.Join("state.conf")), kNew);
  EXPECT_EQ(List(dir), std::vector<std::string>{"state.conf"});
}

TEST(WriteFileTest, TemporaryFileSitsBesideTheTarget) {
  ScratchDir dir = NewDir();
  std::string path = dir.Join("state.conf");
  FaultFileOps ops(RealFileOps());
  ops.Inject({.op = Op::kCreate, .action = Fault::Action::kCrash, .when = Fault::When::kAfter});
  EXPECT_THROW((void)WriteFileWith(ops, path, base::AsBytes(kNew), 0600), Crash);
  auto names = List(dir);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(IsTempOf(names[0], "state.conf")) << names[0];
}

TEST(WriteFileTest, ConcurrentWritersEachUseTheirOwnTemporaryFile) {
  ScratchDir dir = NewDir();
  std::string path = dir.Join("state.conf");
  constexpr int kWriters = 4;
  std::vector<std::string> contents;
  for (int w = 0; w < kWriters; ++w) contents.push_back(WriterContent(w, 32 * 1024 + w));
  std::vector<std::vector<base::Error>> errors(kWriters);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        if (auto r = WriteFile(path, base::AsBytes(contents[w]), 0600); !r) {
          errors[w].push_back(std::move(r).error());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  int failed = 0;
  int stranded = 0;
  std::set<std::string> messages;
  for (int w = 0; w < kWriters; ++w) {
    for (const base::Error& e : errors[w]) {
      ++failed;
      messages.insert(e.Is(kErrReplacementStranded) ? "(kept) " + e.Cause()->Message() : e.Message());
      if (e.Is(kErrReplacementStranded)) ++stranded;
      if (!ConcurrentReplacesCanFail()) ADD_FAILURE() << "writer " << w << ": " << e.Message();
    }
  }
  EXPECT_LT(failed, kWriters * 25);
  std::string final = Read(path);
  EXPECT_NE(std::find(contents.begin(), contents.end(), final), contents.end());
  // A temporary file stays only where a replace had taken the target away and
  // the new content could not be moved in; it holds one whole content.
  int kept = 0;
  for (const std::string& name : List(dir)) {
    if (name == "state.conf" || IsSystemReplaceLeftover(name)) continue;
    ++kept;
    EXPECT_TRUE(IsTempOf(name, "state.conf")) << name;
    std::string content = Read(dir.Join(name));
    EXPECT_NE(std::find(contents.begin(), contents.end(), content), contents.end()) << name;
  }
  EXPECT_LE(kept, stranded);
  // Counted on every run, none failing included: where failures are allowed,
  // how often they happen is the finding.
  RecordProperty("failed_writes", failed);
  RecordProperty("stranded_writes", stranded);
  std::cout << failed << " of " << kWriters * 25 << " concurrent writes failed, " << stranded
            << " of them keeping their temporary file";
  for (const std::string& m : messages) std::cout << " [" << m << "]";
  std::cout << "\n";
}

TEST(RenameTest, MovesOverAnExistingOrMissingTarget) {
  for (bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "existing target" : "missing target");
    ScratchDir dir = NewDir();
    if (target_exists) {
      ASSERT_TRUE(dir.WriteFile("state.conf", kOld).has_value());
    }
    ASSERT_TRUE(dir.WriteFile("state.conf.tmp1", kNew).has_value());
    auto r = Rename(dir.Join("state.conf.tmp1"), dir.Join("state.conf"));
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(Read(dir.Join("state.conf")), kNew);
    EXPECT_EQ(List(dir), std::vector<std::string>{"state.conf"});
  }
}

TEST(RenameTest, MissingTemporaryFileFailsAndLeavesTheTarget) {
  ScratchDir dir = NewDir();
  ASSERT_TRUE(dir.WriteFile("state.conf", kOld).has_value());
  auto r = Rename(dir.Join("state.conf.tmp1"), dir.Join("state.conf"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(Read(dir.Join("state.conf")), kOld);
}

// The step that flushes a file that a replace or a move put in place: it
// keeps the content and needs the file to be there.
TEST(FileOpsTest, FlushExistingKeepsTheContentAndNeedsTheFile) {
  ScratchDir dir = NewDir();
  ASSERT_TRUE(dir.WriteFile("state.conf", kNew).has_value());
  auto r = RealFileOps().FlushExisting(dir.Join("state.conf"));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(Read(dir.Join("state.conf")), kNew);
  std::string missing = dir.Join("missing.conf");
  EXPECT_THAT(RealFileOps().FlushExisting(missing),
              harness::FailedWith(base::kErrNotExist, StartsWith("open " + missing)));
  EXPECT_EQ(List(dir), std::vector<std::string>{"state.conf"});
}

// One write stopped at each of its steps in turn, by a failure that the write
// sees and cleans up after, by a crash, and by a power loss that also drops
// whatever was not flushed.
struct StepCase {
  const char* name;
  Op op;
  Fault::When when;
  bool expect_new;  // whether the target holds the new content afterwards
};

const StepCase kSteps[] = {
    {"creating the temporary file", Op::kCreate, Fault::When::kBefore, false},
    {"after the temporary file was created", Op::kCreate, Fault::When::kAfter, false},
    {"before the first byte", Op::kWrite, Fault::When::kBefore, false},
    {"mid-write", Op::kWrite, Fault::When::kMidway, false},
    {"before the flush", Op::kFlush, Fault::When::kBefore, false},
    {"after the flush", Op::kFlush, Fault::When::kAfter, false},
    {"closing", Op::kClose, Fault::When::kBefore, false},
    {"before the rename", Op::kReplace, Fault::When::kBefore, false},
    {"after the rename", Op::kReplace, Fault::When::kAfter, true},
    {"flushing the replaced target", Op::kFlushExisting, Fault::When::kBefore, true},
    {"after flushing the replaced target", Op::kFlushExisting, Fault::When::kAfter, true},
    {"syncing the directory", Op::kSyncDir, Fault::When::kBefore, true},
};

// The steps a plain replacement of an existing file takes on this platform.
std::vector<Op> RecordSteps() {
  ScratchDir dir = NewDir();
  std::string path = dir.Join("state.conf");
  EXPECT_TRUE(dir.WriteFile("state.conf", kOld).has_value());
  FaultFileOps ops(RealFileOps());
  EXPECT_TRUE(WriteFileWith(ops, path, base::AsBytes(kNew), 0600).has_value());
  return ops.Calls();
}

TEST(CrashSafetyTest, FailureAtEachStepLeavesTheTargetWholeAndNoTemporaryFile) {
  std::vector<Op> steps = RecordSteps();
  for (const StepCase& c : kSteps) {
    if (c.when == Fault::When::kAfter) continue;  // a step fails before it is done
    if (std::find(steps.begin(), steps.end(), c.op) == steps.end()) continue;
    SCOPED_TRACE(c.name);
    ScratchDir dir = NewDir();
    std::string path = dir.Join("state.conf");
    ASSERT_TRUE(dir.WriteFile("state.conf", kOld).has_value());
    FaultFileOps ops(RealFileOps());
    ops.Inject({.op = c.op, .action = Fault::Action::kFail, .when = c.when});
    auto r = WriteFileWith(ops, path, base::AsBytes(kNew), 0600);
    const std::string injected = std::string("injected failure at ") + OpName(c.op);
    if (c.op == Op::kFlushExisting) {
      // In place, yet not known to be on disk: the write failed, and says so.
      EXPECT_THAT(r, harness::FailedWith(kErrTargetNotFlushed, EndsWith(": " + injected)));
    } else {
      EXPECT_THAT(r, harness::FailedWithMessage(injected));
    }
    EXPECT_EQ(Read(path), c.expect_new ? kNew : kOld);
    EXPECT_EQ(List(dir), std::vector<std::string>{"state.conf"});
  }
}

TEST(CrashSafetyTest, CrashAtEachStepLeavesTheOldOrTheNewContentWhole) {
  std::vector<Op> steps = RecordSteps();
  for (auto action : {Fault::Action::kCrash, Fault::Action::kPowerLoss}) {
    for (const StepCase& c : kSteps) {
      if (std::find(steps.begin(), steps.end(), c.op) == steps.end()) continue;
      SCOPED_TRACE(std::string(c.name) + (action == Fault::Action::kCrash ? " (crash)" : " (power loss)"));
      ScratchDir dir = NewDir();
      std::string path = dir.Join("state.conf");
      ASSERT_TRUE(dir.WriteFile("state.conf", kOld).has_value());
      {
        FaultFileOps ops(RealFileOps());
        ops.Inject({.op = c.op, .action = action, .when = c.when});
        EXPECT_THROW((void)WriteFileWith(ops, path, base::AsBytes(kNew), 0600), Crash);
        EXPECT_TRUE(ops.Crashed());
      }
      EXPECT_EQ(Read(path), c.expect_new ? kNew : kOld);
      // The dead write may leave its temporary file, and nothing else.
      for (const std::string& name : List(dir)) {
        if (name != "state.conf") {
          EXPECT_TRUE(IsTempOf(name, "state.conf")) << name;
        }
      }
      // The next write after a restart succeeds.
      auto r = WriteFile(path, base::AsBytes(kNew), 0600);
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(Read(path), kNew);
    }
  }
}

// Every step of the recorded sequence, not only the named ones, and every way
// the system's replace can fail after taking the target away: nothing is
// lost, and only a dead process, or a replace that stranded the new content,
// leaves a temporary file behind.
TEST(CrashSafetyTest, EveryStepOfTheSequence) {
  struct Case {
    std::string name;
    std::function<std::vector<Fault>(const std::string& target)> faults;
    bool succeeds = false;
  };
  std::vector<Case> cases;
  std::map<Op, int> seen;
  for (Op op : RecordSteps()) {
    int occurrence = ++seen[op];
    for (auto action : {Fault::Action::kFail, Fault::Action::kCrash, Fault::Action::kPowerLoss}) {
      for (auto when : {Fault::When::kBefore, Fault::When::kAfter}) {
        if (action == Fault::Action::kFail && when == Fault::When::kAfter) continue;
        Fault f{.op = op, .occurrence = occurrence, .action = action, .when = when};
        cases.push_back({std::string(OpName(op)) + " #" + std::to_string(occurrence) + " action " +
                             std::to_string(static_cast<int>(action)) + " when " +
                             std::to_string(static_cast<int>(when)),
                         [f](const std::string&) { return std::vector<Fault>{f}; }});
      }
    }
  }
  for (const StrandingFailure& s : StrandingReplaceFailures()) {
    cases.push_back({s.name + ", then moved in",
                     [s](const std::string& target) { return std::vector<Fault>{StrandingFault(s, target)}; }, true});
    cases.push_back({s.name + ", then the move fails", [s](const std::string& target) {
                       return std::vector<Fault>{StrandingFault(s, target), {.op = Op::kMove}};
                     }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir = NewDir();
    std::string path = dir.Join("state.conf");
    ASSERT_TRUE(dir.WriteFile("state.conf", kOld).has_value());
    bool crashed = false;
    base::Result<void> r;
    {
      FaultFileOps ops(RealFileOps());
      for (Fault& f : c.faults(path)) ops.Inject(std::move(f));
      try {
        r = WriteFileWith(ops, path, base::AsBytes(kNew), 0600);
      } catch (const Crash&) {
        crashed = true;
      }
    }
    ExpectNothingLost(path, kOld, kNew, crashed ? nullptr : &r);
    if (!crashed) {
      EXPECT_EQ(r.has_value(), c.succeeds) << (r ? "" : r.error().Message());
      int temps = 0;
      for (const std::string& name : List(dir)) {
        if (IsTempOf(name, "state.conf")) ++temps;
      }
      EXPECT_EQ(temps, !r && r.error().Is(kErrReplacementStranded) ? 1 : 0);
    }
  }
}

// A real process killed at random moments while it rewrites the file over and
// over: the file always holds one of its two contents, whole.
TEST(CrashSafetyTest, KilledWriterLeavesOneWholeContent) {
  ScratchDir dir = NewDir();
  std::string path = dir.Join("state.conf");
  constexpr size_t kSize = 2 * 1024 * 1024;
  const std::string contents[2] = {WriterContent(0, kSize), WriterContent(1, kSize)};
  auto which = [&](const std::string& file) -> int {
    std::string got = Read(dir.Join(file));
    return got == contents[0] ? 0 : got == contents[1] ? 1 : -1;
  };
  std::mt19937 rng(std::random_device{}());
  int seen[2] = {0, 0};
  int gaps = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    harness::ProcessOptions o;
    o.program = harness::HostPath(TESSEL_ATOMICFILE_WRITER);
    o.args = {path, std::to_string(kSize)};
    auto p = harness::Process::Start(o);
    ASSERT_TRUE(p.has_value()) << p.error().Message();
    auto line = p->ReadStdoutLine(base::Deadline::After(seconds(60)));
    ASSERT_TRUE(line.has_value()) << line.error().Message() << "\n" << p->Stderr();
    ASSERT_EQ(*line, "ready");
    std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(0, 60)(rng)));
    p->Kill();
    auto status = p->Wait(base::Deadline::After(seconds(60)));
    ASSERT_TRUE(status.has_value()) << status.error().Message();
    EXPECT_NE(*status, 0) << "the writer ended by itself: " << p->Stderr();

    std::vector<std::string> names = List(dir);
    if (std::find(names.begin(), names.end(), "state.conf") != names.end()) {
      int w = which("state.conf");
      EXPECT_NE(w, -1) << "the file holds neither content";
      if (w >= 0) ++seen[w];
    } else {
      // Killed inside a replace that takes the old file away before it moves
      // the new one in: the new content must still lie whole beside the
      // missing target, under the temporary name.
      EXPECT_TRUE(ReplaceCanLeaveNoTarget()) << "the file is gone";
      ++gaps;
      std::string listing;
      bool kept = false;
      for (const std::string& name : names) {
        int w = which(name);
        if (w >= 0 && IsTempOf(name, "state.conf")) kept = true;
        listing += " " + name + (w >= 0 ? " (whole)" : " (not whole)");
      }
      EXPECT_TRUE(kept) << "no whole content is left:" << listing;
    }
    for (const std::string& name : names) {
      if (name == "state.conf") continue;
      EXPECT_TRUE(IsTempOf(name, "state.conf") || IsSystemReplaceLeftover(name)) << name;
      // Each round starts from the target alone.
      std::error_code ec;
      fs::remove(fs::path(dir.path()) / name, ec);
    }
  }
  std::cout << "after 20 kills: first content " << seen[0] << " times, second " << seen[1] << " times, no target "
            << gaps << " times\n";
}

}  // namespace
}  // namespace atomicfile
