#include <sys/stat.h>

#include <gtest/gtest.h>

#include "atomicfile/atomicfile.h"
#include "atomicfile/fault_ops.h"
#include "atomicfile/platform_test.h"
#include "base/encoding.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"

namespace atomicfile {

bool ReplaceCanLeaveNoTarget() { return false; }
bool IsSystemReplaceLeftover(std::string_view) { return false; }
bool ConcurrentReplacesCanFail() { return false; }

namespace {

using harness::ScratchDir;

// The file is flushed before the rename and its directory after it.
TEST(WriteFilePosixTest, StepsInOrder) {
  auto dir = ScratchDir::Create("atomicfile");
  ASSERT_TRUE(dir.has_value());
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "existing target" : "missing target");
    FaultFileOps ops(RealFileOps());
    ASSERT_TRUE(WriteFileWith(ops, dir->Join("state.conf"), base::AsBytes("x"), 0600).has_value());
    EXPECT_EQ(ops.Calls(),
              (std::vector<Op>{Op::kCreate, Op::kWrite, Op::kFlush, Op::kClose, Op::kReplace, Op::kSyncDir}));
  }
}

TEST(WriteFilePosixTest, NewFileGetsTheMode) {
  auto dir = ScratchDir::Create("atomicfile");
  ASSERT_TRUE(dir.has_value());
  mode_t old_mask = ::umask(022);
  struct Case {
    uint32_t mode;
    bool exists_before;
  };
  for (Case c : {Case{0600, false}, Case{0640, false}, Case{0600, true}}) {
    SCOPED_TRACE(c.mode);
    std::string path = dir->Join("state.conf");
    if (c.exists_before) {
      ASSERT_TRUE(dir->WriteFile("state.conf", "old").has_value());
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    }
    ASSERT_TRUE(WriteFile(path, base::AsBytes("new"), c.mode).has_value());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    ::unlink(path.c_str());
  }
  ::umask(old_mask);
}

TEST(WriteFilePosixTest, ZeroByteInPathIsRefused) {
  auto dir = ScratchDir::Create("atomicfile");
  ASSERT_TRUE(dir.has_value());
  std::string path = dir->Join("a") + std::string(1, '\0') + "b";
  auto r = WriteFile(path, base::AsBytes("x"), 0600);
  EXPECT_THAT(r, harness::FailedWithMessage(::testing::HasSubstr("Invalid argument")));
  auto m = Rename(dir->Join("x"), path);
  EXPECT_THAT(m, harness::FailedWithMessage(::testing::HasSubstr("Invalid argument")));
}

}  // namespace
}  // namespace atomicfile
