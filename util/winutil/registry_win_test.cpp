/*
 * Runs the getters against the real product key under HKEY_LOCAL_MACHINE, so the process needs the
 * right to write there, and whatever that key already holds is deleted. The fixture removes the
 * key before and after each test; a test seeds it through setValue and then compares the returned
 * values and the captured log lines.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "util/winutil/registry.h"

namespace winutil {
namespace {

// The buffer starts zeroed, so the terminator needs no copying: L"abc" gives 8 bytes with it and 6
// without.
std::vector<BYTE> wideBytes(std::wstring_view s, bool terminator = true) {
  std::vector<BYTE> out((s.size() + (terminator ? 1 : 0)) * sizeof(wchar_t), 0);
  std::memcpy(out.data(), s.data(), s.size() * sizeof(wchar_t));
  return out;
}

// The width of T sets the stored size, so callers name it: four bytes for REG_DWORD, eight for
// REG_QWORD.
template <typename T>
std::vector<BYTE> intBytes(T v) {
  std::vector<BYTE> out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

// Seeds the product key under HKLM through the Win32 API, as an installer would.
class RegistryTest : public ::testing::Test {
 protected:
  // Also clears what an interrupted earlier run may have left behind.
  void SetUp() override { deleteProductKey(); }
  void TearDown() override { deleteProductKey(); }

  static void deleteProductKey() {
    LSTATUS rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, base::ToUTF16(kRegBase).c_str());
    // KeyThatCannotBeOpenedIsLogged leaves a key whose access list can refuse the deletion; the
    // list is then opened up and the deletion tried once more.
    if (rc == ERROR_ACCESS_DENIED) {
      grantEveryone();
      rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, base::ToUTF16(kRegBase).c_str());
    }
    ASSERT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) << rc;
  }

  // The owner may always rewrite the access list, even one that grants nothing.
  static void grantEveryone() {
    HKEY key;
    // Asks for WRITE_DAC alone, because an empty access list would refuse any wider request.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, base::ToUTF16(kRegBase).c_str(), 0, WRITE_DAC, &key), ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Allows everyone full access to the key.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;KA;;;WD)", SDDL_REVISION_1, &sd, nullptr));
    LSTATUS rc = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd);
    // The descriptor and the key are released before the assertion, which returns from this
    // function when it fails.
    LocalFree(sd);
    RegCloseKey(key);
    ASSERT_EQ(rc, ERROR_SUCCESS);
  }

  // Creates the key or opens the existing one, so several calls fill the same key. A failed
  // assertion leaves only this helper, and the test goes on.
  void setValue(std::string_view name, DWORD type, const std::vector<BYTE>& data) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, base::ToUTF16(kRegBase).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    LSTATUS rc =
        RegSetValueExW(key, base::ToUTF16(name).c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    ASSERT_EQ(rc, ERROR_SUCCESS);
  }

  // Each test gets a fresh fixture object, so the lines start empty.
  std::vector<std::string> lines;
  base::Logf logf = [this](std::string_view line) { lines.emplace_back(line); };
};

TEST_F(RegistryTest, MissingKeyIsSilent) {
  EXPECT_EQ(GetRegString("MSIDist", logf), "");
  EXPECT_EQ(GetRegInteger("MSI", logf), 0u);
  EXPECT_TRUE(lines.empty());
}

TEST_F(RegistryTest, MissingValueIsSilent) {
  // Another value makes the key exist, so the look-up gets past opening it and fails at the value.
  setValue("Other", REG_SZ, wideBytes(L"x"));
  EXPECT_EQ(GetRegString("MSIDist", logf), "");
  EXPECT_EQ(GetRegInteger("MSI", logf), 0u);
  EXPECT_TRUE(lines.empty());
}

TEST_F(RegistryTest, StringValues) {
  struct Case {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
    std::string want;
  };
  // The explicit length 5 keeps the NUL inside "ab\0cd", and "Empty" stores no bytes at all, not
  // even a terminator. U+1D11E takes two UTF-16 units and four UTF-8 bytes. The expected NonASCII
  // text is split before its "e" because the hex escape \x9f would otherwise take that letter as a
  // further digit.
  Case cases[] = {
      {"Plain", REG_SZ, wideBytes(L"x64"), "x64"},
      {"Expandable", REG_EXPAND_SZ, wideBytes(L"%ProgramData%\\Tessel"), "%ProgramData%\\Tessel"},
      {"NonASCII", REG_SZ, wideBytes(L"Gr\u00f6\u00dfe \u2713 \U0001D11E"),
       "Gr\xc3\xb6\xc3\x9f"
       "e \xe2\x9c\x93 \xf0\x9d\x84\x9e"},
      {"Unterminated", REG_SZ, wideBytes(L"abc", false), "abc"},
      {"StopsAtNul", REG_SZ, wideBytes(std::wstring_view(L"ab\0cd", 5)), "ab"},
      {"Empty", REG_SZ, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setValue(c.name, c.type, c.data);
    EXPECT_EQ(GetRegString(c.name, logf), c.want);
  }
  EXPECT_TRUE(lines.empty());
}

TEST_F(RegistryTest, IntegerValues) {
  struct Case {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
    uint64_t want;
  };
  // MaxDword guards the widening: through a signed type it would come back as 0xFFFFFFFFFFFFFFFF.
  Case cases[] = {
      {"MSI", REG_DWORD, intBytes<uint32_t>(1), 1},
      {"MaxDword", REG_DWORD, intBytes<uint32_t>(0xFFFFFFFF), 0xFFFFFFFF},
      {"Qword", REG_QWORD, intBytes<uint64_t>(0x123456789ABCDEF0), 0x123456789ABCDEF0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setValue(c.name, c.type, c.data);
    EXPECT_EQ(GetRegInteger(c.name, logf), c.want);
  }
  EXPECT_TRUE(lines.empty());
}

TEST_F(RegistryTest, WrongTypesAreLogged) {
  setValue("MSIDist", REG_DWORD, intBytes<uint32_t>(7));
  setValue("MSI", REG_SZ, wideBytes(L"1"));
  setValue("Multi", REG_MULTI_SZ, wideBytes(std::wstring_view(L"a\0b\0", 4)));
  setValue("Blob", REG_BINARY, intBytes<uint32_t>(1));
  // The type is right but two bytes are too few, which gives the size message instead of the type
  // message.
  setValue("Short", REG_DWORD, {1, 0});

  EXPECT_EQ(GetRegString("MSIDist", logf), "");
  EXPECT_EQ(GetRegInteger("MSI", logf), 0u);
  EXPECT_EQ(GetRegString("Multi", logf), "");
  EXPECT_EQ(GetRegInteger("Blob", logf), 0u);
  EXPECT_EQ(GetRegInteger("Short", logf), 0u);
  // The vectors are compared whole, so the lines must come in the order of the calls above, one
  // for each.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "registry.GetStringValue(MSIDist): unexpected key value type",
                       "registry.GetIntegerValue(MSI): unexpected key value type",
                       "registry.GetStringValue(Multi): unexpected key value type",
                       "registry.GetIntegerValue(Blob): unexpected key value type",
                       "registry.GetIntegerValue(Short): unexpected key value size",
                   }));
}

TEST_F(RegistryTest, KeyThatCannotBeOpenedIsLogged) {
  // A protected, empty access list lets nobody read the key.
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1, &sd, nullptr));
  // A security descriptor passed here takes effect only when the key is created, so the test
  // relies on SetUp having removed it.
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HKEY key;
  LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, base::ToUTF16(kRegBase).c_str(), 0, nullptr, 0, KEY_WRITE, &sa, &key,
                               nullptr);
  LocalFree(sd);
  ASSERT_EQ(rc, ERROR_SUCCESS);
  RegCloseKey(key);

  HKEY probe;
  rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, base::ToUTF16(kRegBase).c_str(), 0, KEY_READ, &probe);
  // Where the key opens in spite of the empty list, the failure cannot be produced, so the test is
  // skipped.
  if (rc == ERROR_SUCCESS) {
    RegCloseKey(probe);
    GTEST_SKIP() << "this system does not enforce registry access lists";
  }
  ASSERT_EQ(rc, ERROR_ACCESS_DENIED);

  EXPECT_EQ(GetRegString("MSIDist", logf), "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("registry.OpenKey(SOFTWARE\\Lumenfield\\Tessel): ")) << lines[0];
  // The error text after the prefix comes from the system; it must merely not be empty.
  EXPECT_GT(lines[0].size(), std::string_view("registry.OpenKey(SOFTWARE\\Lumenfield\\Tessel): ").size());
}

TEST_F(RegistryTest, KeyIsClosedOnEveryPath) {
  setValue("MSIDist", REG_SZ, wideBytes(L"x64"));
  setValue("MSI", REG_DWORD, intBytes<uint32_t>(1));
  DWORD before = 0, after = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
  // The calls cover success, a wrong type and a missing value. One handle leaked by each of the
  // five calls would add 250 over the 50 rounds.
  for (int i = 0; i < 50; ++i) {
    (void)GetRegString("MSIDist", logf);
    (void)GetRegString("MSI", logf);
    (void)GetRegString("Missing", logf);
    (void)GetRegInteger("MSI", logf);
    (void)GetRegInteger("MSIDist", logf);
  }
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace winutil
