// Checks on what the loader and the native API's status mapping give the
// programs on this system.

#include <windows.h>
// After windows.h.
#include <winternl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/syserror.h"
#include "conformance/checks/check.h"
#include "harness/env.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "harness/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kRunLimit = std::chrono::seconds(60);

// winerror.h of newer SDKs; this toolchain's lacks it.
constexpr uint32_t kErrorReparsePointEncountered = 4395;

// The walk's native answers are carried as the Windows code that
// RtlNtStatusToDosError gives (base::Error::FromNtStatus), which is how they
// print and how callers match them: each must be the code they expect.
TEST(WindowsSystemTest, NativeStatusesMapToTheCodesTheWalkExpects) {
  struct Case {
    const char* name;
    uint32_t status;
    uint32_t code;
  };
  const std::vector<Case> cases = {
      {"STATUS_REPARSE_POINT_ENCOUNTERED", 0xC000050B, kErrorReparsePointEncountered},
      {"STATUS_ACCESS_DENIED", 0xC0000022, ERROR_ACCESS_DENIED},
      {"STATUS_SHARING_VIOLATION", 0xC0000043, ERROR_SHARING_VIOLATION},
      {"STATUS_OBJECT_NAME_NOT_FOUND", 0xC0000034, ERROR_FILE_NOT_FOUND},
      {"STATUS_OBJECT_PATH_NOT_FOUND", 0xC000003A, ERROR_PATH_NOT_FOUND},
      {"STATUS_OBJECT_NAME_COLLISION", 0xC0000035, ERROR_ALREADY_EXISTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = base::Error::FromNtStatus(static_cast<int32_t>(c.status), "open");
    const bool expected = base::IsSystemError(err, base::WindowsCode(c.code));
    // Wine's table is its own: what it gives is not what Windows does.
    CONFORMANCE_NOT_SHOWN_IF(harness::RunningUnderWine(), "Wine maps native statuses with a table of its own");
    EXPECT_TRUE(expected) << err.Message();
  }
}

// The programs name system libraries by bare name (the crypto library's
// random source netapi32.dll, the TPM's tbs.dll) and restrict the loader to
// system32: a copy planted beside an elevated installer step's program must
// not be loaded.
TEST(WindowsSystemTest, LibraryPlantedBesideAProgramIsNotLoaded) {
  CONFORMANCE_ASSIGN_OR_NOT_SHOWN(folder, harness::ScratchDir::Create("TesselConf-planted"));
  const fs::path planted = harness::HostPath(TESSEL_PLANTED_DLL);
  ASSERT_TRUE(fs::is_regular_file(planted)) << planted.string();
  // The marker works: the library loaded by its full path leaves it.
  const fs::path probe = fs::path(folder.path()) / "probe" / "planted.dll";
  fs::create_directories(probe.parent_path());
  fs::copy_file(planted, probe);
  HMODULE loaded = LoadLibraryW(probe.wstring().c_str());
  ASSERT_NE(loaded, nullptr) << GetLastError();
  FreeLibrary(loaded);
  ASSERT_TRUE(fs::exists(probe.parent_path() / "planted-dll-loaded"));

  for (const char* program : {"tessel-migrate", "tessel-agent"}) {
    SCOPED_TRACE(program);
    const fs::path dir = fs::path(folder.path()) / program;
    fs::create_directories(dir / "ProgramData" / "Tailscale");
    const fs::path copy = dir / (std::string(program) + ".exe");
    fs::copy_file(harness::ProgramPath(program), copy);
    for (const char* name : {"netapi32.dll", "tbs.dll"}) fs::copy_file(planted, dir / name);
    harness::ProcessOptions o;
    o.program = copy.string();
    // A run that reaches the crypto library and the TPM probe: the source
    // check of a state file that does not exist, and the agent's status
    // without an engine. Each fails with its fixed message.
    o.args = {std::string(program) == "tessel-migrate" ? "validate-source-state" : "status"};
    o.stdin_data = "null";
    o.env = {{"ProgramData", (dir / "ProgramData").string()}};
    auto run = harness::RunProgram(o, base::Deadline::After(kRunLimit));
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    EXPECT_TRUE(run->out.starts_with("{")) << run->out;
    EXPECT_FALSE(fs::exists(dir / "planted-dll-loaded"));
  }
  CONFORMANCE_NOT_SHOWN_IF(harness::RunningUnderWine(), "Wine's loader takes its own libraries first");
}

// The programs put standard error in binary mode at start, so a log line ends
// in "\n" alone on Windows too, as the reference promises: the line that a
// malformed boolean knob gives, the one standard-error line both programs
// print before any other work.
TEST(WindowsSystemTest, StandardErrorLinesEndInALineFeedAlone) {
  for (const char* program : {"tessel-migrate", "tessel-agent"}) {
    SCOPED_TRACE(program);
    harness::ProcessOptions o;
    o.program = harness::ProgramPath(program);
    o.args = {"status"};
    o.env = {{"TS_DEBUG_CRASH_ON_UNEXPECTED", "bad"}};
    auto run = harness::RunProgram(o, base::Deadline::After(kRunLimit));
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    EXPECT_EQ(run->exit_code, 1);
    EXPECT_EQ(run->out, "");
    EXPECT_TRUE(run->err.ends_with("invalid boolean environment variable TS_DEBUG_CRASH_ON_UNEXPECTED value \"bad\"\n"))
        << run->err;
    EXPECT_EQ(run->err.find('\r'), std::string::npos) << run->err;
  }
  CONFORMANCE_NOT_SHOWN_IF(harness::RunningUnderWine(), "Wine's C runtime is its own");
}

}  // namespace
