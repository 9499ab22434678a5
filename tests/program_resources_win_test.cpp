// The version resource and the application manifest of each Windows program,
// read back from the built .exe files through the calls Windows itself uses.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "harness/program_path.h"
#include "version/version.h"

namespace {

struct Program {
  std::string name;
  std::string description;
};

const std::vector<Program> kPrograms = {
    {"tessel-agent", "Lumenfield Tessel enrolment agent"},
    {"tessel-migrate", "Lumenfield Tessel migration helper"},
};

// What the manifest must say, each as written.
const std::vector<std::string> kManifestElements = {
    R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
    R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
    R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
    R"(<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>)",
    "</assembly>\n",
};

// The file's whole version information block, or nothing.
std::optional<std::vector<char>> VersionBlock(const std::wstring& file) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return std::nullopt;
  return block;
}

std::optional<std::string> StringValue(std::vector<char>& block, const std::string& name) {
  std::wstring query = L"\\StringFileInfo\\040904B0\\" + base::ToUTF16(name);
  void* value = nullptr;
  UINT chars = 0;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &chars) || value == nullptr) return std::nullopt;
  return base::FromUTF16(static_cast<const wchar_t*>(value));
}

struct Manifests {
  int count = 0;                   // RT_MANIFEST entries, every name and language
  std::optional<std::string> id1;  // the text of the one the loader uses
};

BOOL CALLBACK CountLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

BOOL CALLBACK CountNameLanguages(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR count) {
  EnumResourceLanguagesW(module, type, name, CountLanguage, count);
  return TRUE;
}

Manifests ReadManifests(const std::wstring& file) {
  Manifests m;
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return m;
  EnumResourceNamesW(module, RT_MANIFEST, CountNameLanguages, reinterpret_cast<LONG_PTR>(&m.count));
  if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data) m.id1 = std::string(static_cast<const char*>(data), SizeofResource(module, found));
  }
  FreeLibrary(module);
  return m;
}

// Checks what the program at `path` carries. Its long version text is taken
// to be this test binary's own: both link the same version library, built
// from the same tree in the same build (and a release build of the same tree
// records the same revision), so a program whose resource text differs was
// stamped from something other than what the program computes.
void ExpectResources(const std::string& path, const Program& program) {
  SCOPED_TRACE(path);
  const std::wstring file = base::ToUTF16(path);

  auto block = VersionBlock(file);
  ASSERT_TRUE(block.has_value()) << "no version resource, error " << GetLastError();
  void* value = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(block->data(), L"\\", &value, &size));
  ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // 1.102.4.0
  EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 102u);
  EXPECT_EQ(fixed->dwFileVersionLS, 4u << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 102u);
  EXPECT_EQ(fixed->dwProductVersionLS, 4u << 16);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));

  ASSERT_TRUE(VerQueryValueW(block->data(), L"\\VarFileInfo\\Translation", &value, &size));
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x0409);
  EXPECT_EQ(static_cast<const WORD*>(value)[1], 0x04B0);

  struct Field {
    std::string name;
    std::string want;
  };
  for (const Field& f : std::vector<Field>{
           {"ProductName", "Lumenfield Tessel"},
           {"CompanyName", "Lumenfield"},
           {"FileDescription", program.description},
           {"InternalName", program.name},
           {"OriginalFilename", program.name + ".exe"},
           {"FileVersion", version::Long()},
           {"ProductVersion", version::Long()},
       }) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(StringValue(*block, f.name), f.want);
  }

  Manifests manifests = ReadManifests(file);
  EXPECT_EQ(manifests.count, 1);
  ASSERT_TRUE(manifests.id1.has_value()) << "no manifest with id 1";
  const std::string& text = *manifests.id1;
  EXPECT_TRUE(text.starts_with(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)")) << text;
  for (const std::string& element : kManifestElements) {
    EXPECT_NE(text.find(element), std::string::npos) << element << "\nin\n" << text;
  }
}

TEST(ProgramResourcesTest, TestBuildPrograms) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    ExpectResources(harness::ProgramPath(p.name), p);
  }
}

TEST(ProgramResourcesTest, ReleaseBuildPrograms) {
  const char* ci = std::getenv("CI");
  std::vector<std::string> paths;
  for (const Program& p : kPrograms) {
    const std::string built = std::string(TESSEL_RELEASE_PROGRAM_DIR) + "/" + p.name + "/" + p.name + ".exe";
    paths.push_back(harness::HostPath(built));
    if (std::filesystem::exists(base::ToUTF16(paths.back()))) continue;
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "the release build has no " << built;
    GTEST_SKIP() << "no release build at " << built << "; build the windows-release preset to check its programs";
  }
  // A release build from another commit or tree state differs in its long
  // version; ./run test builds every preset from the same tree first.
  SCOPED_TRACE("release programs are expected from this same tree; rebuild the windows-release preset");
  for (size_t i = 0; i < kPrograms.size(); ++i) {
    SCOPED_TRACE(kPrograms[i].name);
    ExpectResources(paths[i], kPrograms[i]);
  }
}

}  // namespace
