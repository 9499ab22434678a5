// What the atomic replacement of the state files rests on, shown on this
// machine's file system: the codes of failed file operations, ReplaceFileW
// under contention and under a kill, the flush of a replaced file, read-only
// state files, and the access rules of a copy moved into place.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "atomicfile/atomicfile.h"
#include "atomicfile/file_ops.h"
#include "base/deadline.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/file_win.h"
#include "base/syserror.h"
#include "base/utf16.h"
#include "conformance/accounts.h"
#include "conformance/checks/check.h"
#include "conformance/checks/program_data_win_test.h"
#include "conformance/scratch.h"
#include "harness/env.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "harness/scratch_dir.h"
#include "paths/paths.h"

namespace conformance {
namespace {

namespace fs = std::filesystem;
using harness::RunningUnderWine;

const char kWineFileSystem[] = "Wine keeps its files on the host's file system, not NTFS";
const char kWineReplace[] = "Wine's ReplaceFileW is its own, not the system's";
const char kWineAccessLists[] = "Wine keeps no access lists on files";

constexpr auto kProgramLimit = std::chrono::seconds(60);

std::wstring Wide(const std::string& path) { return base::ToUTF16(path); }

std::optional<std::string> ReadAll(const std::string& path) {
  auto bytes = base::ReadFile(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// "2 (ERROR_FILE_NOT_FOUND text)" for the record.
std::string CodeText(DWORD code) {
  return std::to_string(code) + " (" + base::SystemErrorText(base::WindowsCode(code)) + ")";
}

std::string CodeCounts(const std::map<DWORD, int>& counts) {
  std::string out;
  for (const auto& [code, n] : counts) out += (out.empty() ? "" : ", ") + CodeText(code) + " x" + std::to_string(n);
  return out.empty() ? "none" : out;
}

// Names in `dir` other than the state file and its lock.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(Wide(dir)))) {
    std::string name = base::FromUTF16(e.path().filename().wstring());
    if (name != "server-state.conf" && name != "server-state.conf.lock") names.push_back(name);
  }
  return names;
}

// The file system's codes for the failures the code tells apart; a code the
// code does not expect would send a failure down the wrong path (a missing
// file taken for a refusal, a passing refusal not waited out).
TEST(WindowsFileErrorsTest, FailedFileOperationsGiveTheCodesTheCodeDecidesOn) {
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(dir, NewDir());
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(file, dir.WriteFile("file", "content"));
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(held, dir.WriteFile("held", "content"));
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(replacement, dir.WriteFile("replacement", "new"));
  const std::string sub = dir.Join("sub");
  ASSERT_TRUE(CreateDirectoryW(Wide(sub).c_str(), nullptr)) << GetLastError();
  ASSERT_TRUE(dir.WriteFile("sub\\inner", "x").has_value());
  const std::string held_dir = dir.Join("held-dir");
  ASSERT_TRUE(CreateDirectoryW(Wide(held_dir).c_str(), nullptr)) << GetLastError();

  wchar_t volume[MAX_PATH] = {}, fs_name[MAX_PATH] = {};
  ASSERT_TRUE(GetVolumePathNameW(Wide(dir.path()).c_str(), volume, MAX_PATH)) << GetLastError();
  ASSERT_TRUE(GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, fs_name, MAX_PATH))
      << GetLastError();
  RecordProperty("file_system", base::FromUTF16(fs_name));

  auto open = [](const std::string& path, DWORD access, DWORD share, DWORD disposition) -> DWORD {
    HANDLE h = CreateFileW(Wide(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    return ERROR_SUCCESS;
  };
  auto lastError = [](BOOL ok) -> DWORD { return ok ? ERROR_SUCCESS : GetLastError(); };
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

  struct Case {
    const char* what;
    std::function<DWORD()> provoke;
    std::vector<DWORD> want;  // any of them
    const char* decision;
  };
  const std::vector<Case> cases = {
      {"open a missing file",
       [&] { return open(dir.Join("missing"), GENERIC_READ, kShareAll, OPEN_EXISTING); },
       {ERROR_FILE_NOT_FOUND},
       "a missing file is kErrNotExist"},
      {"open in a missing directory",
       [&] { return open(dir.Join("missing\\f"), GENERIC_READ, kShareAll, OPEN_EXISTING); },
       {ERROR_PATH_NOT_FOUND},
       "a missing directory is kErrNotExist"},
      {"create exclusively over a file",
       [&] { return open(file, GENERIC_WRITE, kShareAll, CREATE_NEW); },
       {ERROR_FILE_EXISTS},
       "a taken temporary name is tried again under another"},
      {"make a directory that exists",
       [&] { return lastError(CreateDirectoryW(Wide(sub).c_str(), nullptr)); },
       {ERROR_ALREADY_EXISTS},
       "a taken temporary name is tried again under another"},
      {"a name NTFS refuses",
       [&] { return open(dir.Join("a<b"), GENERIC_WRITE, kShareAll, CREATE_NEW); },
       {ERROR_INVALID_NAME},
       "a path with a zero character fails with the system's code for a bad name"},
      {"delete a directory as a file",
       [&] { return lastError(DeleteFileW(Wide(sub).c_str())); },
       {ERROR_ACCESS_DENIED},
       "a refused removal is not a missing file"},
      {"remove a directory that is not empty",
       [&] { return lastError(RemoveDirectoryW(Wide(sub).c_str())); },
       {ERROR_DIR_NOT_EMPTY},
       "a refused removal is not a missing file"},
      {"open a file held without sharing",
       [&] {
         HANDLE h = CreateFileW(Wide(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         if (h == INVALID_HANDLE_VALUE) return GetLastError() | 0x40000000;  // the holder could not open
         base::HandleCloser closer(h);
         return open(held, GENERIC_READ, kShareAll, OPEN_EXISTING);
       },
       {ERROR_SHARING_VIOLATION},
       "a file a scanner holds is waited out"},
      {"replace a file held without delete sharing",
       [&] {
         HANDLE h = CreateFileW(Wide(held).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
         if (h == INVALID_HANDLE_VALUE) return GetLastError() | 0x40000000;
         base::HandleCloser closer(h);
         return lastError(ReplaceFileW(Wide(held).c_str(), Wide(replacement).c_str(), nullptr, 0, nullptr, nullptr));
       },
       {ERROR_SHARING_VIOLATION, ERROR_UNABLE_TO_REMOVE_REPLACED},
       "a replace a scanner holds is waited out"},
      {"replace a missing file",
       [&] {
         return lastError(
             ReplaceFileW(Wide(dir.Join("missing")).c_str(), Wide(replacement).c_str(), nullptr, 0, nullptr, nullptr));
       },
       {ERROR_FILE_NOT_FOUND},
       "a missing target is moved onto instead"},
      {"lock a region another handle has locked",
       [&] {
         HANDLE a = CreateFileW(Wide(held).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
         HANDLE b = CreateFileW(Wide(held).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
         base::HandleCloser ca(a), cb(b);
         if (a == INVALID_HANDLE_VALUE || b == INVALID_HANDLE_VALUE) return DWORD{0x40000000};
         OVERLAPPED oa = {}, ob = {};
         if (!LockFileEx(a, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &oa)) {
           return GetLastError() | 0x40000000;
         }
         DWORD got = lastError(LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ob));
         UnlockFileEx(a, 0, 1, 0, &oa);
         return got;
       },
       {ERROR_LOCK_VIOLATION},
       "a state lock another run holds is waited for"},
      {"rename a directory held without delete sharing",
       [&] {
         HANDLE h = CreateFileW(Wide(held_dir).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
         if (h == INVALID_HANDLE_VALUE) return GetLastError() | 0x40000000;
         base::HandleCloser closer(h);
         return lastError(MoveFileExW(Wide(held_dir).c_str(), Wide(dir.Join("moved-dir")).c_str(), 0));
       },
       {ERROR_SHARING_VIOLATION},
       "a held state directory cannot be swapped, and a failed move aside is refused"},
  };
  std::vector<std::string> differing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DWORD got = c.provoke();
    RecordProperty(c.what, CodeText(got));
    const bool expected = std::find(c.want.begin(), c.want.end(), got) != c.want.end();
    if (!expected) differing.push_back(std::string(c.what) + ": " + CodeText(got));
    if (!RunningUnderWine()) {
      EXPECT_TRUE(expected) << "got " << CodeText(got) << ", want " << CodeText(c.want.front())
                            << (c.want.size() > 1 ? " or another listed" : "")
                            << "; the code rests on it: " << c.decision;
    }
  }
  std::string wine_said = differing.empty() ? "the same codes" : "other codes for " + std::to_string(differing.size());
  CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), std::string(kWineFileSystem) + " (it gave " + wine_said + ")");
  CONFORMANCE_NOT_SHOWN_IF(std::wstring(fs_name) != L"NTFS",
                           "the scratch root's volume is " + base::FromUTF16(fs_name) + ", not NTFS");
}

// Two writers replacing one target at once: every code ReplaceFileW answers
// is one the replacement waits out or finishes (the transient codes, a target
// missing for a moment, a replacement left under its own name), and the
// target is never lost.
TEST(WindowsReplaceTest, TwoReplacesOfOneTargetAtOnce) {
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(dir, NewDir());
  const std::string target = dir.Join("state.conf");
  ASSERT_TRUE(dir.WriteFile("state.conf", "start").has_value());
  const int rounds = RunningUnderWine() ? 20 : 100;
  const std::set<DWORD> handled = {
      ERROR_SHARING_VIOLATION,           ERROR_ACCESS_DENIED,  ERROR_LOCK_VIOLATION,
      ERROR_UNABLE_TO_REMOVE_REPLACED,   ERROR_FILE_NOT_FOUND, ERROR_UNABLE_TO_MOVE_REPLACEMENT,
      ERROR_UNABLE_TO_MOVE_REPLACEMENT_2};
  std::mutex mu;
  std::map<DWORD, int> codes;
  std::map<std::string, int> finishes;
  std::vector<std::string> finish_failures;
  std::atomic<int> ready{0};
  auto writer = [&](int w) {
    const std::string tmp = dir.Join("state.conf.tmp" + std::to_string(w));
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int r = 0; r < rounds; ++r) {
      const std::string content = "writer " + std::to_string(w) + " round " + std::to_string(r);
      if (auto put = base::WriteFilePlain(tmp, base::AsBytes(content), 0600); !put) {
        std::lock_guard lock(mu);
        finish_failures.push_back("writing " + tmp + ": " + put.error().Message());
        continue;
      }
      DWORD code = ReplaceFileW(Wide(target).c_str(), Wide(tmp).c_str(), nullptr, 0, nullptr, nullptr) ? ERROR_SUCCESS
                                                                                                       : GetLastError();
      std::lock_guard lock(mu);
      ++codes[code];
      if (code == ERROR_SUCCESS) continue;
      // What the replacement does after such an answer: wait, move in, or keep.
      auto finished = atomicfile::Rename(tmp, target);
      const bool kept = !finished && finished.error().Is(atomicfile::kErrReplacementStranded);
      ++finishes[finished ? "finished" : kept ? "kept" : "failed: " + finished.error().Message()];
      if (!finished && !kept) (void)base::RemoveFile(tmp);
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  std::string finished;
  for (const auto& [how, n] : finishes) finished += (finished.empty() ? "" : ", ") + how + " x" + std::to_string(n);
  RecordProperty("codes", CodeCounts(codes));
  RecordProperty("finished_by_the_replacement", finished);
  std::cout << "concurrent ReplaceFileW answers: " << CodeCounts(codes) << "; then " << finished << "\n";
  EXPECT_EQ(finish_failures, std::vector<std::string>{});
  for (const auto& [code, n] : codes) {
    if (code == ERROR_SUCCESS || RunningUnderWine()) continue;
    EXPECT_TRUE(handled.contains(code)) << "the replacement does not expect " << CodeText(code);
  }
  // Whole under the target's name, or, after a replace that took the target
  // away, kept under a writer's own name.
  std::optional<std::string> final_content = ReadAll(target);
  for (int w = 0; !final_content && w < 2 && finishes.contains("kept"); ++w) {
    final_content = ReadAll(dir.Join("state.conf.tmp" + std::to_string(w)));
  }
  ASSERT_TRUE(final_content.has_value()) << "the target is gone";
  EXPECT_TRUE(final_content->starts_with("writer ")) << *final_content;
  CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), kWineReplace);
}

// tessel-migrate prepare-state ended by TerminateProcess at random moments
// leaves the state file whole, with its old content or its new, and the next
// run ends as an uninterrupted one: the replacement's promise to a kill.
TEST(WindowsReplaceTest, KilledPreparationsLeaveTheStateFileWhole) {
  const int kills = RunningUnderWine() ? 2 : 25;
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(data, OwnProgramData::Create());
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(m, RegisteredMigration(1 << 20));
  const std::string old_file = m.PlainFile();
  // A killed run may have printed nothing or half a document.
  harness::ScopedEnv unrecorded("TESSEL_TEST_DOCUMENT_RECORD", std::nullopt);
  ASSERT_TRUE(PutFile(data->ProductFile(), old_file).has_value());
  auto started = std::chrono::steady_clock::now();
  auto first = harness::RunProgram(PrepareState(*data, m.snapshot), base::Deadline::After(kProgramLimit));
  const auto uninterrupted = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  ASSERT_EQ(first->exit_code, 0) << first->out << first->err;
  const std::optional<std::string> prepared = ReadAll(data->ProductFile());
  ASSERT_TRUE(prepared.has_value());
  ASSERT_NE(*prepared, old_file);

  std::mt19937_64 rng{std::random_device{}()};
  int old_content = 0, new_content = 0;
  for (int i = 0; i < kills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    ASSERT_TRUE(PutFile(data->ProductFile(), old_file).has_value());
    auto p = harness::Process::Start(PrepareState(*data, m.snapshot));
    ASSERT_TRUE(p.has_value()) << p.error().Message();
    std::uniform_int_distribution<int64_t> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(uninterrupted * 5 / 4).count());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
    p->Kill();
    ASSERT_TRUE(p->Wait(base::Deadline::After(kProgramLimit)).has_value());
    auto after = ReadAll(data->ProductFile());
    ASSERT_TRUE(after.has_value()) << "the state file is missing after the kill; beside it: "
                                   << ::testing::PrintToString(Leftovers(data->StateDir()));
    EXPECT_TRUE(*after == old_file || *after == *prepared)
        << "the state file holds neither content whole (" << after->size() << " bytes)";
    (*after == old_file ? old_content : new_content)++;
    auto rerun = harness::RunProgram(PrepareState(*data, m.snapshot), base::Deadline::After(kProgramLimit));
    ASSERT_TRUE(rerun.has_value()) << rerun.error().Message();
    EXPECT_EQ(rerun->out, first->out);
    EXPECT_EQ(ReadAll(data->ProductFile()), prepared);
    EXPECT_EQ(Leftovers(data->StateDir()), std::vector<std::string>{});
  }
  RecordProperty("kills", std::to_string(kills) + " kills: " + std::to_string(old_content) + " left the old content, " +
                              std::to_string(new_content) + " the new");
  CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), std::string(kWineReplace) + ", and kills too few to tell");
}

bool Elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  base::HandleCloser closer(token);
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
}

// The file a replace put under the target's name opens for writing and
// flushes, for the elevated administrator who runs the installer and for
// LocalSystem, which runs the product's service: the write counts as done
// only after that flush.
TEST(WindowsReplaceTest, ReplacedTargetFlushesForAdministratorAndLocalSystem) {
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(data, OwnProgramData::Create());
  auto made = paths::MkStateDir(data->StateDir());
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  ASSERT_TRUE(PutFile(data->ProductFile(), "old").has_value());
  harness::ProcessOptions probe;
  probe.program = harness::HostPath(TESSEL_REPLACE_PROBE);
  probe.args = {data->ProductFile(), "administrator"};
  auto admin = harness::RunProgram(probe, base::Deadline::After(kProgramLimit));
  ASSERT_TRUE(admin.has_value()) << admin.error().Message();
  EXPECT_EQ(admin->out, "written\n");
  EXPECT_EQ(ReadAll(data->ProductFile()), "administrator");
  CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), "Wine runs no service as LocalSystem");
  CONFORMANCE_NOT_SHOWN_IF(!Elevated(), "this run is not elevated");
  probe.args = {data->ProductFile(), "system"};
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(system, RunAsLocalSystem(probe, base::Deadline::After(kProgramLimit)));
  EXPECT_EQ(system.out, "written\n") << system.err;
  EXPECT_EQ(system.exit_code, 0);
  EXPECT_EQ(ReadAll(data->ProductFile()), "system");
}

// A read-only state file: what ReplaceFileW and the flush's open for writing
// answer, recorded, and that the write then keeps its promise (the old
// content, or the new with the flush reported as failed).
TEST(WindowsReplaceTest, ReadOnlyStateFile) {
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(dir, NewDir());
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(raw, dir.WriteFile("raw.conf", "old"));
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(replacement, dir.WriteFile("raw.conf.new", "new"));
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(written, dir.WriteFile("state.conf", "old"));
  // Every file goes back to writable, so that the directory can be removed.
  struct Writable {
    const harness::ScratchDir& dir;
    ~Writable() {
      for (const auto& e : fs::directory_iterator(fs::path(Wide(dir.path())))) {
        SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
      }
    }
  } writable{dir};
  for (const std::string& path : {raw, written}) {
    ASSERT_TRUE(SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY)) << GetLastError();
  }
  HANDLE h = CreateFileW(Wide(raw).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD open_code = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  const DWORD replace_code = ReplaceFileW(Wide(raw).c_str(), Wide(replacement).c_str(), nullptr, 0, nullptr, nullptr)
                                 ? ERROR_SUCCESS
                                 : GetLastError();
  const DWORD raw_attributes = GetFileAttributesW(Wide(raw).c_str());
  RecordProperty("open_for_writing", CodeText(open_code));
  RecordProperty("replace", CodeText(replace_code));
  RecordProperty("attributes_after_replace", std::to_string(raw_attributes));
  std::cout << "read-only state file: open for writing " << CodeText(open_code) << "; ReplaceFileW "
            << CodeText(replace_code) << " (attributes after: " << raw_attributes << ")\n";
  // The write itself waits out a refusal for two seconds: not worth it where
  // the answers are not the system's.
  CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), std::string(kWineReplace) + ", and read-only is a Unix mode there");
  // FILE_ATTRIBUTE_READONLY: the file can be read, not written.
  EXPECT_EQ(open_code, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << CodeText(open_code);
  auto write = atomicfile::WriteFile(written, base::AsBytes("new"), 0600);
  const std::string outcome = write ? "written" : write.error().Message();
  RecordProperty("write", outcome);
  std::cout << "read-only state file: WriteFile: " << outcome << "\n";
  const std::optional<std::string> content = ReadAll(written);
  ASSERT_TRUE(content.has_value()) << "the state file is gone";
  if (write) {
    EXPECT_EQ(*content, "new");
  } else if (write.error().Is(atomicfile::kErrTargetNotFlushed)) {
    EXPECT_EQ(*content, "new");
  } else {
    EXPECT_EQ(*content, "old") << outcome;
  }
  for (const std::string& name : Leftovers(dir.path())) {
    EXPECT_FALSE(name.starts_with("state.conf.tmp")) << name << " was left behind";
  }
}

// The access list of a file or directory in SDDL, with its protection and
// each entry's inheritance flags.
base::Result<std::string> AccessRules(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return base::Error::FromWindowsError(rc, "read the access list of " + path);
  std::unique_ptr<void, decltype(&LocalFree)> owned(sd, &LocalFree);
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                            nullptr)) {
    return base::Error::FromWindowsError(GetLastError(), "write the access list of " + path);
  }
  std::string out = base::FromUTF16(text);
  LocalFree(text);
  return out;
}

// The entries of an SDDL access list, "(A;ID;FA;;;SY)" each.
std::vector<std::string> Entries(const std::string& sddl) {
  std::vector<std::string> out;
  for (size_t open = sddl.find('('); open != std::string::npos; open = sddl.find('(', open + 1)) {
    out.push_back(sddl.substr(open, sddl.find(')', open) + 1 - open));
  }
  return out;
}

// A stranded copy that the replacement moves into place with MoveFileExW
// carries the access rules the state directory gave it at creation, the same
// as any file made there: the state file's protection does not depend on
// which way it got its name.
TEST(WindowsReplaceTest, MovedInCopyKeepsTheStateDirectoryRules) {
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(data, OwnProgramData::Create());
  auto made = paths::MkStateDir(data->StateDir());
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  const std::string copy = data->ProductFile() + ".tmp4242";
  const std::string reference = data->StateDir() + "\\reference";
  // Made as the replacement makes its temporary file: in the directory, with
  // the rules the directory passes on.
  for (const std::string& path : {copy, reference}) {
    auto file = atomicfile::RealFileOps().CreateExclusive(path, 0600);
    ASSERT_TRUE(file.has_value()) << file.error().Message();
    ASSERT_TRUE(atomicfile::RealFileOps().Write(*file, base::AsBytes("whole")).has_value());
    ASSERT_TRUE(atomicfile::RealFileOps().Close(*file).has_value());
  }
  auto moved = atomicfile::Rename(copy, data->ProductFile());
  ASSERT_TRUE(moved.has_value()) << moved.error().Message();
  EXPECT_EQ(ReadAll(data->ProductFile()), "whole");
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(dir_rules, AccessRules(data->StateDir()));
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(want, AccessRules(reference));
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(got, AccessRules(data->ProductFile()));
  RecordProperty("state_directory", dir_rules);
  RecordProperty("moved_in_file", got);
  CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), kWineAccessLists);
  // "D:P": the state directory's rules are its own, not its parent's.
  EXPECT_TRUE(dir_rules.starts_with("D:P")) << dir_rules;
  ASSERT_FALSE(Entries(want).empty()) << want;
  EXPECT_EQ(got, want);
  for (const std::string& entry : Entries(got)) {
    // The flags field: "ID", inherited from the directory, and nothing of its own.
    EXPECT_EQ(entry.substr(entry.find(';'), 4), ";ID;") << entry << " in " << got;
  }
}

}  // namespace
}  // namespace conformance
