/*
 * Checks system errors on Windows: the text of a code, the search for a code through wrapped
 * causes, the mapping of NT statuses, and the codes that the file functions report. Errors are
 * made either directly by the Error factories or by real failing file calls, and are then matched
 * by SystemCode instead of by wording, which depends on the system's language.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <random>

#include "base/file.h"
#include "base/format.h"
#include "base/syserror.h"
#include "harness/result_matchers.h"

namespace base {
namespace {

TEST(WindowsErrorTest, MessageCodeAndOp) {
  std::string text = SystemErrorText(WindowsCode(ERROR_FILE_NOT_FOUND));
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  // A text made only of digits and spaces would be a bare number, not a description.
  EXPECT_NE(text.find_first_not_of("0123456789 "), std::string::npos) << text;

  Error withOp = Error::FromWindowsError(ERROR_FILE_NOT_FOUND, "open state");
  EXPECT_EQ(withOp.Message(), "open state: " + text);
  EXPECT_EQ(Error::FromWindowsError(ERROR_FILE_NOT_FOUND).Message(), text);
  EXPECT_TRUE(withOp.Is(kSystemError));
  ASSERT_NE(withOp.As<SystemError>(), nullptr);
  EXPECT_EQ(withOp.As<SystemError>()->code, WindowsCode(ERROR_FILE_NOT_FOUND));
}

TEST(WindowsErrorTest, IsSystemErrorLooksThroughCauses) {
  Error wrapped = Errorf("reading: %w", Error::FromWindowsError(ERROR_ACCESS_DENIED, "open"));
  EXPECT_TRUE(IsSystemError(wrapped, WindowsCode(ERROR_ACCESS_DENIED)));
  EXPECT_FALSE(IsSystemError(wrapped, WindowsCode(ERROR_FILE_NOT_FOUND)));
  EXPECT_FALSE(IsSystemError(Error("plain"), WindowsCode(ERROR_ACCESS_DENIED)));
}

// A native call's status prints and matches as the Windows error it maps to,
// and the status itself stays in the detail.
TEST(WindowsErrorTest, NtStatusCarriesItsWindowsCode) {
  static const ErrorIdentity kRefused{"refused"};
  struct Case {
    // Unsigned because these values have the top bit set: 0xC0000034 is passed on as the int32_t
    // -1073741772 and has to come back from nt_status as the same unsigned number.
    uint32_t status;
    DWORD want;
  };
  const Case cases[] = {
      {0xC0000034, ERROR_FILE_NOT_FOUND},  // STATUS_OBJECT_NAME_NOT_FOUND
      {0xC0000022, ERROR_ACCESS_DENIED},   // STATUS_ACCESS_DENIED
      {0xC0000035, ERROR_ALREADY_EXISTS},  // STATUS_OBJECT_NAME_COLLISION
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Error err = Error::FromNtStatus(static_cast<int32_t>(c.status), "open state");
    EXPECT_EQ(err.Message(), Error::FromWindowsError(c.want, "open state").Message());
    EXPECT_TRUE(err.Is(kSystemError));
    EXPECT_TRUE(IsSystemError(err, WindowsCode(c.want)));
    ASSERT_NE(err.As<SystemError>(), nullptr);
    EXPECT_EQ(err.As<SystemError>()->nt_status, c.status);

    // The identity must leave the message, the Windows code and the stored status as they were
    // without it.
    Error typed = Error::FromNtStatus(static_cast<int32_t>(c.status), "open state", &kRefused);
    EXPECT_EQ(typed.Message(), err.Message());
    EXPECT_TRUE(typed.Is(kRefused));
    EXPECT_TRUE(IsSystemError(typed, WindowsCode(c.want)));
    EXPECT_EQ(typed.As<SystemError>()->nt_status, c.status);
  }
}

TEST(WindowsErrorTest, UnknownCodeNamesTheNumber) {
  // The system has no text for this number, so the fallback names it in decimal: 0x2FFFFFFF is
  // 805306367.
  EXPECT_EQ(SystemErrorText(WindowsCode(0x2FFFFFFF)), "Windows error 805306367");
}

// base's own file functions keep the Windows code, not only its text.
TEST(WindowsErrorTest, FileFailuresKeepTheCode) {
  // The random suffix keeps the name from meeting a file left by anything else in the shared
  // temporary directory.
  std::string missing =
      (std::filesystem::temp_directory_path() / ("tessel-syserror-" + std::to_string(std::random_device{}()))).string();
  struct Case {
    std::string what;
    Result<void> got;
    DWORD want;
  };
  // Drops the value type, so that results of different functions fit one table. An unexpected
  // success becomes an empty result, which the matcher below then refuses.
  auto fails = [](auto r) -> Result<void> {
    if (r) return {};
    return r.error();
  };
  // Since `missing` does not exist, a name below it lacks its directory, and Windows has a
  // separate code for that. The explicit length 3 keeps the zero character inside the string,
  // which would otherwise end after "a".
  Case cases[] = {
      {"read missing", fails(ReadFile(missing)), ERROR_FILE_NOT_FOUND},
      {"read in missing directory", fails(ReadFile(missing + "\\f")), ERROR_PATH_NOT_FOUND},
      {"write in missing directory", WriteFilePlain(missing + "\\f", {}, 0600), ERROR_PATH_NOT_FOUND},
      {"zero character", fails(Stat(std::string("a\0b", 3))), ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_THAT(c.got, harness::FailedWithCode(WindowsCode(c.want)));
    EXPECT_TRUE(c.got.error().Is(kSystemError));
  }
}

}  // namespace
}  // namespace base
