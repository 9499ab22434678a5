#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "atomicfile/atomicfile.h"
#include "atomicfile/fault_ops.h"
#include "atomicfile/platform_test.h"
#include "atomicfile/replace_faults_test.h"
#include "atomicfile/scratch_test.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/file_win.h"
#include "base/syserror.h"
#include "base/utf16.h"
#include "harness/env.h"
#include "harness/result_matchers.h"
#include "harness/scratch_dir.h"

namespace atomicfile {

using harness::RunningUnderWine;

bool ReplaceCanLeaveNoTarget() { return true; }

bool IsSystemReplaceLeftover(std::string_view name) {
  // Under Wine a name such as "rf12.tmp" is accepted as the system's own. "state.conf.tmp5" fails
  // both checks, so the write's temporary files are never excused this way.
  return RunningUnderWine() && name.starts_with("rf") && name.ends_with(".tmp");
}

bool ConcurrentReplacesCanFail() { return true; }

namespace {

using harness::ScratchDir;

// Any failed look-up counts as missing, not only the error for a file that is not there.
bool Exists(const std::string& path) { return base::Stat(path).has_value(); }

Fault FailWith(Op op, int occurrence, DWORD code) {
  return {.op = op, .occurrence = occurrence, .error = base::Error::FromWindowsError(code)};
}

// Fails every attempt of `op` that the retries can make.
std::vector<Fault> FailAlways(Op op, DWORD code) {
  std::vector<Fault> faults;
  // 200 only has to exceed the number of attempts. If the retries ever outlasted the faults, the
  // next call would reach the real operation and succeed.
  for (int i = 1; i <= 200; ++i) faults.push_back(FailWith(op, i, code));
  return faults;
}

std::vector<std::string> Names(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Returns the matching calls themselves; callers use only the size or whether the list is empty.
std::vector<Op> Count(const std::vector<Op>& calls, Op op) {
  std::vector<Op> out;
  for (Op c : calls) {
    if (c == op) out.push_back(c);
  }
  return out;
}

TEST(RenameWinTest, ReplacesAnExistingTargetAndMovesOntoAMissingOne) {
  const std::vector<Op> common = {Op::kCreate, Op::kWrite, Op::kFlush, Op::kClose, Op::kReplace};
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "existing target" : "missing target");
    ScratchDir dir = NewDir();
    std::string path = dir.Join("state.conf");
    if (exists) {
      ASSERT_TRUE(dir.WriteFile("state.conf", "old").has_value());
    }
    FaultFileOps ops(RealFileOps());
    auto r = WriteFileWith(ops, path, base::AsBytes("new"), 0600);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    std::vector<Op> want = common;
    if (!exists) want.push_back(Op::kMove);
    // Neither the replace nor the move writes its result through.
    want.push_back(Op::kFlushExisting);
    EXPECT_EQ(ops.Calls(), want);
    EXPECT_EQ(ops.FlushedPaths(), std::vector<std::string>{path});
    EXPECT_EQ(Read(path), "new");
  }
}

TEST(RenameWinTest, TransientErrorsAreRetriedAFewTimes) {
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    DWORD want_code;  // 0: success
    size_t want_replaces;
  };
  // As many replaces as the retries allow: one more than the pauses.
  constexpr size_t kEveryAttempt = 0;
  Case cases[] = {
      {"sharing violation twice",
       {FailWith(Op::kReplace, 1, ERROR_SHARING_VIOLATION), FailWith(Op::kReplace, 2, ERROR_SHARING_VIOLATION)},
       0,
       3},
      {"lock violation, then removal refused",
       {FailWith(Op::kReplace, 1, ERROR_LOCK_VIOLATION), FailWith(Op::kReplace, 2, ERROR_UNABLE_TO_REMOVE_REPLACED)},
       0,
       3},
      {"access denied every time", FailAlways(Op::kReplace, ERROR_ACCESS_DENIED), ERROR_ACCESS_DENIED, kEveryAttempt},
      {"disk full is not retried", {FailWith(Op::kReplace, 1, ERROR_DISK_FULL)}, ERROR_DISK_FULL, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir = NewDir();
    std::string path = dir.Join("state.conf");
    ASSERT_TRUE(dir.WriteFile("state.conf", "old").has_value());
    FaultFileOps ops(RealFileOps());
    for (const Fault& f : c.faults) ops.Inject(f);
    auto r = WriteFileWith(ops, path, base::AsBytes("new"), 0600);
    EXPECT_EQ(Count(ops.Calls(), Op::kReplace).size(),
              c.want_replaces == kEveryAttempt ? ops.Pauses().size() + 1 : c.want_replaces);
    if (c.want_code == 0) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(Read(path), "new");
    } else {
      ASSERT_THAT(r, harness::FailedWithCode(base::WindowsCode(c.want_code)));
      EXPECT_EQ(r.error().Message(), base::SystemErrorText(base::WindowsCode(c.want_code)));
      EXPECT_EQ(Read(path), "old");
      EXPECT_TRUE(Count(ops.Calls(), Op::kMove).empty());
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
}

// Scanners and backup agents hold a new file for up to a second or two, so
// the pauses between attempts grow quickly to a cap and add up to about 2 s,
// on the replace and on the move alike.
TEST(RenameWinTest, TransientErrorsAreRetriedForAboutTwoSeconds) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    DWORD code;
    std::vector<Fault> faults;
    Op op;
    const char* want_content = "old";
  };
  std::vector<Case> cases;
  for (DWORD code :
       {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, ERROR_LOCK_VIOLATION, ERROR_UNABLE_TO_REMOVE_REPLACED}) {
    cases.push_back({"replace held", code, FailAlways(Op::kReplace, code), Op::kReplace});
    // Opening the replaced target to flush it, when a scanner holds it.
    cases.push_back(
        {"target held for its flush", code, FailAlways(Op::kFlushExisting, code), Op::kFlushExisting, "new"});
  }
  // The move onto a missing target, and the one that finishes a stranded
  // replacement.
  cases.push_back({"move held", ERROR_SHARING_VIOLATION, FailAlways(Op::kMove, ERROR_SHARING_VIOLATION), Op::kMove});
  cases.back().faults.push_back(FailWith(Op::kReplace, 1, ERROR_FILE_NOT_FOUND));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", error " + std::to_string(c.code));
    ScratchDir dir = NewDir();
    std::string path = dir.Join("state.conf");
    ASSERT_TRUE(dir.WriteFile("state.conf", "old").has_value());
    FaultFileOps ops(RealFileOps());
    for (const Fault& f : c.faults) ops.Inject(f);
    auto r = WriteFileWith(ops, path, base::AsBytes("new"), 0600);
    EXPECT_THAT(r, harness::FailedWithCode(base::WindowsCode(c.code)));
    EXPECT_EQ(Read(path), c.want_content);
    const std::vector<milliseconds>& pauses = ops.Pauses();
    ASSERT_FALSE(pauses.empty());
    EXPECT_EQ(Count(ops.Calls(), c.op).size(), pauses.size() + 1);
    milliseconds total{0};
    for (size_t i = 0; i < pauses.size(); ++i) {
      SCOPED_TRACE(i);
      total += pauses[i];
      EXPECT_GT(pauses[i], milliseconds(0));
      // Capped: no single pause holds the write up for long.
      EXPECT_LE(pauses[i], milliseconds(500));
      // Growing, up to the last one, which may be cut to fit the total.
      if (i > 0 && i + 1 < pauses.size()) {
        EXPECT_GE(pauses[i], pauses[i - 1]);
      }
    }
    EXPECT_LE(pauses.front(), milliseconds(20));
    EXPECT_GE(total, milliseconds(1800));
    EXPECT_LE(total, milliseconds(2200));
  }
}

// A scanner that lets go after some ten attempts, about a second and a half,
// no longer fails the write.
TEST(RenameWinTest, FileHeldForASecondAndAHalfIsStillReplaced) {
  ScratchDir dir = NewDir();
  std::string path = dir.Join("state.conf");
  ASSERT_TRUE(dir.WriteFile("state.conf", "old").has_value());
  FaultFileOps ops(RealFileOps());
  // Attempts 1 to 10 fail and the eleventh reaches the real replace. Retries that gave up any
  // sooner would make the write fail.
  for (int i = 1; i <= 10; ++i) ops.Inject(FailWith(Op::kReplace, i, ERROR_SHARING_VIOLATION));
  auto r = WriteFileWith(ops, path, base::AsBytes("new"), 0600);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(Count(ops.Calls(), Op::kReplace).size(), 11u);
}

// ReplaceFileW can take the target away and then fail to rename the
// replacement: the new content then exists only under the temporary name, and
// the move has to be finished.
TEST(RenameWinTest, ReplacementThatCouldNotBeMovedIsMovedAfterwards) {
  for (const StrandingFailure& s : StrandingReplaceFailures()) {
    SCOPED_TRACE(s.name);
    ScratchDir dir = NewDir();
    std::string path = dir.Join("state.conf");
    ASSERT_TRUE(dir.WriteFile("state.conf", "old").has_value());
    FaultFileOps ops(RealFileOps());
    ops.Inject(StrandingFault(s, path));
    auto r = WriteFileWith(ops, path, base::AsBytes("new"), 0600);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(Names(dir), (s.target_renamed ? std::vector<std::string>{"state.conf", "state.conf.replaced~"}
                                            : std::vector<std::string>{"state.conf"}));
    // The finishing move is flushed like any other.
    const std::vector<Op>& calls = ops.Calls();
    EXPECT_EQ(std::vector<Op>(calls.end() - std::min<size_t>(calls.size(), 3), calls.end()),
              (std::vector<Op>{Op::kReplace, Op::kMove, Op::kFlushExisting}));
    EXPECT_EQ(ops.FlushedPaths(), std::vector<std::string>{path});
  }
}

// When even that move fails, the temporary file holds the only copy of the
// state: it stays, and the error says where.
TEST(RenameWinTest, StrandedReplacementIsKept) {
  for (const StrandingFailure& s : StrandingReplaceFailures()) {
    SCOPED_TRACE(s.name);
    ScratchDir dir = NewDir();
    std::string path = dir.Join("state.conf");
    ASSERT_TRUE(dir.WriteFile("state.conf", "old").has_value());
    FaultFileOps ops(RealFileOps());
    ops.Inject(StrandingFault(s, path));
    for (Fault& m : FailAlways(Op::kMove, ERROR_SHARING_VIOLATION)) ops.Inject(std::move(m));
    auto r = WriteFileWith(ops, path, base::AsBytes("new"), 0600);
    ASSERT_THAT(r, harness::FailedWith(kErrReplacementStranded));
    // The stranded error wraps the one from the move, so a caller can still ask for the system
    // code behind it.
    EXPECT_TRUE(base::IsSystemError(r.error(), base::WindowsCode(ERROR_SHARING_VIOLATION)));
    EXPECT_FALSE(Exists(path));
    std::vector<std::string> left;
    for (const std::string& name : Names(dir)) {
      // The old file under its new name is left out, so that both kinds of failure must leave
      // exactly one file: the temporary one.
      if (name != "state.conf.replaced~") left.push_back(name);
    }
    ASSERT_EQ(left.size(), 1u);
    std::string tmp = dir.Join(left[0]);
    EXPECT_EQ(Read(tmp), "new");
    // The message is how a user learns where the new content lies, so it must give the target, the
    // full temporary path and the reason the move failed.
    EXPECT_EQ(r.error().Message(), path + " was removed but its new content is left in " + tmp + ": " +
                                       base::SystemErrorText(base::WindowsCode(ERROR_SHARING_VIOLATION)));
  }
}

// If another writer put its file in place meanwhile, nothing is lost by
// dropping ours: the usual clean-up runs.
TEST(RenameWinTest, StrandedReplacementIsDroppedWhenAnotherWriterWon) {
  for (const StrandingFailure& s : StrandingReplaceFailures()) {
    SCOPED_TRACE(s.name);
    ScratchDir dir = NewDir();
    std::string path = dir.Join("state.conf");
    ASSERT_TRUE(dir.WriteFile("state.conf", "old").has_value());
    FaultFileOps ops(RealFileOps());
    Fault f = StrandingFault(s, path);
    // Wraps the hook that takes the target away, keeping the first one in `taken`. The order
    // matters: if the other writer's file were put in place first, the hook would take that one
    // away, and the target would be missing again.
    f.before_failing = [&, taken = f.before_failing] {
      taken();
      ASSERT_TRUE(dir.WriteFile("state.conf", "other").has_value());
    };
    ops.Inject(f);
    for (Fault& m : FailAlways(Op::kMove, ERROR_SHARING_VIOLATION)) ops.Inject(std::move(m));
    auto r = WriteFileWith(ops, path, base::AsBytes("new"), 0600);
    ASSERT_FALSE(r.has_value());
    // With a file back under the target's name the error is the plain one. The write's clean-up
    // spares the temporary file only for the stranded error, so it removes it here.
    EXPECT_FALSE(r.error().Is(kErrReplacementStranded));
    EXPECT_EQ(r.error().Message(), base::SystemErrorText(base::WindowsCode(ERROR_SHARING_VIOLATION)));
    EXPECT_EQ(Read(path), "other");
    EXPECT_EQ(Names(dir), (s.target_renamed ? std::vector<std::string>{"state.conf", "state.conf.replaced~"}
                                            : std::vector<std::string>{"state.conf"}));
  }
}

// The replaced target is flushed once it is in place: a scanner holding it
// is waited out as for the replace, and a lasting failure fails the write,
// with the new content already under the target's name.
TEST(RenameWinTest, TargetFlushIsRetriedWhileHeldAndItsFailureFailsTheWrite) {
  struct Case {
    const char* name;
    bool exists;
    std::vector<Fault> faults;
    DWORD want_code;  // 0: success
    size_t want_flushes;
  };
  Case cases[] = {
      {"held twice, then flushed",
       true,
       {FailWith(Op::kFlushExisting, 1, ERROR_SHARING_VIOLATION),
        FailWith(Op::kFlushExisting, 2, ERROR_LOCK_VIOLATION)},
       0,
       3},
      {"moved onto a missing target, held once", false, {FailWith(Op::kFlushExisting, 1, ERROR_ACCESS_DENIED)}, 0, 2},
      {"device failure is not retried",
       true,
       {FailWith(Op::kFlushExisting, 1, ERROR_WRITE_FAULT)},
       ERROR_WRITE_FAULT,
       1},
      {"moved onto a missing target, device failure",
       false,
       {FailWith(Op::kFlushExisting, 1, ERROR_CRC)},
       ERROR_CRC,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir = NewDir();
    std::string path = dir.Join("state.conf");
    if (c.exists) {
      ASSERT_TRUE(dir.WriteFile("state.conf", "old").has_value());
    }
    FaultFileOps ops(RealFileOps());
    for (const Fault& f : c.faults) ops.Inject(f);
    auto r = WriteFileWith(ops, path, base::AsBytes("new"), 0600);
    EXPECT_EQ(Count(ops.Calls(), Op::kFlushExisting).size(), c.want_flushes);
    EXPECT_EQ(ops.Pauses().size(), c.want_flushes - 1);
    EXPECT_EQ(Count(ops.Calls(), c.exists ? Op::kReplace : Op::kMove).size(), 1u);
    if (c.want_code == 0) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
    } else {
      std::string cause = base::SystemErrorText(base::WindowsCode(c.want_code));
      EXPECT_THAT(r, harness::FailedWith(kErrTargetNotFlushed,
                                         path +
                                             " holds the new content, but flushing it to disk failed (writing it "
                                             "again is safe): " +
                                             cause));
      EXPECT_TRUE(base::IsSystemError(r.error(), base::WindowsCode(c.want_code)));
    }
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"state.conf"});
  }
}

// The flush opens the target for writing while sharing it in every way, so a
// reader that shares writing keeps its handle and the flush goes through; a
// reader that refuses to share writing holds the flush off with a code that
// the retries wait out.
TEST(RenameWinTest, TargetFlushSharesTheFileWithReaders) {
  ScratchDir dir = NewDir();
  std::string path = dir.Join("state.conf");
  ASSERT_TRUE(WriteFile(path, base::AsBytes("new"), 0600).has_value());
  std::wstring wpath = base::ToUTF16(path);
  struct Case {
    const char* name;
    DWORD reader_share;
    DWORD want_code;  // 0: success
  };
  Case cases[] = {
      {"reader shares everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0},
      {"reader shares reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
      {"reader shares reading only", FILE_SHARE_READ, ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE reader = CreateFileW(wpath.c_str(), GENERIC_READ, c.reader_share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
    base::HandleCloser closer(reader);
    auto r = RealFileOps().FlushExisting(path);
    if (c.want_code == 0) {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
    } else {
      EXPECT_THAT(r, harness::FailedWithCode(base::WindowsCode(c.want_code)));
    }
    char buf[8] = {};
    DWORD n = 0;
    EXPECT_TRUE(::ReadFile(reader, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "new");
  }
}

TEST(RenameWinTest, ZeroCharacterInPathFailsTheConversion) {
  ScratchDir dir = NewDir();
  ASSERT_TRUE(dir.WriteFile("tmp", "new").has_value());
  std::string bad = dir.Join("a") + std::string(1, '\0') + "b";
  for (auto [from, to] : {std::pair{dir.Join("tmp"), bad}, std::pair{bad, dir.Join("target")}}) {
    auto r = Rename(from, to);
    EXPECT_THAT(r, harness::FailedWithMessage(::testing::HasSubstr("contains a zero character")));
  }
  EXPECT_EQ(Read(dir.Join("tmp")), "new");
}

// The access rules of the state file, as the system reports them: the SID
// and mask of each entry, and whether the list is protected.
struct ACLSummary {
  bool is_protected = false;
  std::vector<std::pair<std::string, ACCESS_MASK>> entries;
  friend bool operator==(const ACLSummary&, const ACLSummary&) = default;
};

ACLSummary ReadACL(const std::string& path) {
  ACLSummary out;
  std::wstring wpath = base::ToUTF16(path);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetNamedSecurityInfoW(wpath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                   nullptr, &sd);
  EXPECT_EQ(rc, ERROR_SUCCESS);
  if (rc != ERROR_SUCCESS) return out;
  std::unique_ptr<void, decltype(&LocalFree)> owned(sd, &LocalFree);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  out.is_protected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
    wchar_t* sid = nullptr;
    ConvertSidToStringSidW(&ace->SidStart, &sid);
    out.entries.emplace_back(base::FromUTF16(sid), ace->Mask);
    LocalFree(sid);
  }
  return out;
}

TEST(RenameWinTest, ReplacedFileKeepsItsAccessRules) {
  ScratchDir dir = NewDir();
  std::string path = dir.Join("state.conf");
  ASSERT_TRUE(dir.WriteFile("state.conf", "old").has_value());
  // Everyone may read, nothing else: unlike what the directory would pass on.
  EXPLICIT_ACCESS_W ea = {};
  ea.grfAccessPermissions = GENERIC_READ;
  ea.grfAccessMode = SET_ACCESS;
  ea.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  ea.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  ea.Trustee.ptstrName = const_cast<wchar_t*>(L"EVERYONE");
  PACL acl = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &ea, nullptr, &acl), ERROR_SUCCESS);
  std::unique_ptr<ACL, decltype(&LocalFree)> owned(acl, &LocalFree);
  std::wstring wpath = base::ToUTF16(path);
  ASSERT_EQ(SetNamedSecurityInfoW(wpath.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  acl, nullptr),
            ERROR_SUCCESS);
  ACLSummary before = ReadACL(path);
  if (!before.is_protected && RunningUnderWine()) {
    GTEST_SKIP() << "Wine keeps no access list on files: SetNamedSecurityInfoW succeeds, and the list "
                    "read back is made up from the Unix mode";
  }
  ASSERT_TRUE(before.is_protected);
  ASSERT_FALSE(before.entries.empty());

  auto r = WriteFile(path, base::AsBytes("new"), 0600);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(ReadACL(path), before);
}

}  // namespace
}  // namespace atomicfile
