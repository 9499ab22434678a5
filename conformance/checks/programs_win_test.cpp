// The release programs as the package's release folder holds them: each
// starts on this system and answers as the tested build does, the loader
// builds its activation context from its manifest, and it carries its version
// resource and a PE time stamp of 0.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/file.h"
#include "base/utf16.h"
#include "conformance/checks/check.h"
#include "harness/env.h"
#include "harness/process.h"
#include "harness/program_path.h"
#include "version/version.h"

namespace conformance {
namespace {

using harness::RunningUnderWine;

const char* const kPrograms[] = {"tessel-agent", "tessel-migrate"};

std::string ReleaseProgram(const std::string& name) {
  return harness::HostPath(std::string(TESSEL_RELEASE_PROGRAM_DIR) + "/" + name + "/" + name + ".exe");
}

// The activation context the loader builds from the program's manifest
// resource, as it does when the program starts.
class ActivationContext {
 public:
  explicit ActivationContext(const std::wstring& file) {
    ACTCTXW ctx = {};
    ctx.cbSize = sizeof ctx;
    ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    ctx.lpSource = file.c_str();
    ctx.lpResourceName = MAKEINTRESOURCEW(1);
    handle_ = CreateActCtxW(&ctx);
    error_ = handle_ == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  }
  ~ActivationContext() {
    if (handle_ != INVALID_HANDLE_VALUE) ReleaseActCtx(handle_);
  }
  ActivationContext(const ActivationContext&) = delete;
  ActivationContext& operator=(const ActivationContext&) = delete;

  DWORD error() const { return error_; }

  struct RunLevel {
    DWORD level;
    DWORD ui_access;
  };
  // The requested execution level and whether it asks for UI access.
  std::optional<RunLevel> Level() const {
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION info = {};
    SIZE_T size = 0;
    if (!QueryActCtxW(0, handle_, nullptr, RunlevelInformationInActivationContext, &info, sizeof info, &size)) {
      return std::nullopt;
    }
    const auto& [flags, level, ui_access] = info;
    return RunLevel{static_cast<DWORD>(level), ui_access};
  }

  // The operating systems the manifest declares, as GUID text.
  std::vector<std::string> SupportedOS() const {
    std::vector<char> buf(4096);
    SIZE_T size = 0;
    if (!QueryActCtxW(0, handle_, nullptr, CompatibilityInformationInActivationContext, buf.data(), buf.size(),
                      &size)) {
      return {};
    }
    const auto* info = reinterpret_cast<const ACTIVATION_CONTEXT_COMPATIBILITY_INFORMATION*>(buf.data());
    std::vector<std::string> out;
    for (DWORD i = 0; i < info->ElementCount; ++i) {
      const auto& [guid, type] = info->Elements[i];
      if (type != ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) continue;
      wchar_t text[64] = {};
      StringFromGUID2(guid, text, 64);
      out.push_back(base::FromUTF16(text));
    }
    return out;
  }

  std::optional<std::string> Setting(const wchar_t* name_space, const wchar_t* name) const {
    wchar_t value[256] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, handle_, name_space, name, value, 256, &written)) return std::nullopt;
    return base::FromUTF16(value);
  }

 private:
  HANDLE handle_;
  DWORD error_;
};

// One string of the version resource's US English, Unicode table.
std::optional<std::string> VersionString(const std::wstring& file, const std::string& name) {
  DWORD unused = 0;
  std::vector<char> info(GetFileVersionInfoSizeW(file.c_str(), &unused));
  if (info.empty() || !GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(info.size()), info.data())) {
    return std::nullopt;
  }
  void* text = nullptr;
  UINT length = 0;
  std::wstring key = L"\\StringFileInfo\\040904B0\\" + base::ToUTF16(name);
  if (!VerQueryValueW(info.data(), key.c_str(), &text, &length) || text == nullptr) return std::nullopt;
  return base::FromUTF16(static_cast<const wchar_t*>(text));
}

// IMAGE_FILE_HEADER.TimeDateStamp, read from the file.
std::optional<uint32_t> PETimeStamp(const std::string& path) {
  auto bytes = base::ReadFile(path);
  if (!bytes || bytes->size() < 0x40) return std::nullopt;
  auto u32 = [&](size_t at) {
    return uint32_t{(*bytes)[at]} | uint32_t{(*bytes)[at + 1]} << 8 | uint32_t{(*bytes)[at + 2]} << 16 |
           uint32_t{(*bytes)[at + 3]} << 24;
  };
  const size_t pe = u32(0x3C);
  if (pe + 12 > bytes->size() || u32(pe) != 0x00004550) return std::nullopt;  // "PE\0\0"
  return u32(pe + 8);
}

harness::RunResult RunWithoutCommand(const std::string& program) {
  harness::ProcessOptions o;
  o.program = program;
  o.stdin_data = "";
  auto run = harness::RunProgram(o, base::Deadline::After(std::chrono::seconds(60)));
  EXPECT_TRUE(run.has_value()) << program << ": " << run.error().Message();
  return run.value_or(harness::RunResult{-1, "", ""});
}

// The shipped programs start here (manifest, imports and resources accepted
// by this system's loader) and answer as the tested build does; what the
// installer and the reproducible release rest on.
TEST(WindowsProgramsTest, ReleaseProgramsStartWithTheirManifestAndVersion) {
  const bool must_exist = harness::GetEnv("TESSEL_TEST_PACKAGE").has_value() || harness::GetEnv("CI") == "true";
  for (const char* name : kPrograms) {
    const std::string path = ReleaseProgram(name);
    if (std::filesystem::exists(base::ToUTF16(path))) continue;
    ASSERT_FALSE(must_exist) << "the release build has no " << path;
    CONFORMANCE_NOT_SHOWN_IF(true, "no release build at " + path);
  }
  for (const char* name : kPrograms) {
    SCOPED_TRACE(name);
    const std::string path = ReleaseProgram(name);
    const std::wstring file = base::ToUTF16(path);

    harness::RunResult release = RunWithoutCommand(path);
    harness::RunResult tested = RunWithoutCommand(harness::ProgramPath(name));
    EXPECT_EQ(release.exit_code, 1);
    EXPECT_TRUE(release.out.starts_with("{") && release.out.ends_with("}\n")) << release.out;
    EXPECT_EQ(release.out, tested.out);
    EXPECT_EQ(release.err, "");

    ActivationContext ctx(file);
    ASSERT_EQ(ctx.error(), static_cast<DWORD>(ERROR_SUCCESS)) << "the loader refused the manifest";
    auto level = ctx.Level();
    const std::vector<std::string> os = ctx.SupportedOS();
    const auto long_paths = ctx.Setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware");
    const auto code_page = ctx.Setting(L"http://schemas.microsoft.com/SMI/2019/WindowsSettings", L"activeCodePage");
    RecordProperty(std::string(name) + "_manifest",
                   "run level " + (level ? std::to_string(level->level) : std::string("?")) + ", OS " +
                       ::testing::PrintToString(os) + ", longPathAware " + long_paths.value_or("?") +
                       ", activeCodePage " + code_page.value_or("?"));
    if (!RunningUnderWine()) {
      ASSERT_TRUE(level.has_value()) << GetLastError();
      EXPECT_EQ(level->level, static_cast<DWORD>(ACTCTX_RUN_LEVEL_AS_INVOKER));
      EXPECT_EQ(level->ui_access, 0u);
      EXPECT_EQ(os, std::vector<std::string>{"{8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}"});
      EXPECT_EQ(long_paths, "true");
      EXPECT_EQ(code_page, "UTF-8");
    }

    EXPECT_EQ(VersionString(file, "FileVersion"), version::Long());
    EXPECT_EQ(VersionString(file, "ProductVersion"), version::Long());
    EXPECT_EQ(VersionString(file, "OriginalFilename"), std::string(name) + ".exe");
    EXPECT_EQ(PETimeStamp(path), std::optional<uint32_t>(0));
  }
  CONFORMANCE_NOT_SHOWN_IF(RunningUnderWine(), "Wine's loader and activation contexts are not Windows'");
}

}  // namespace
}  // namespace conformance
