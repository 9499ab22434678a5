/*
 * Checks that an error built from an errno value, a std::error_code or a SystemCode keeps the code
 * that caused it, also when it is wrapped or given a caller's identity. The tests build errors
 * with the Error factories and then ask for the message, for a match with kSystemError and for the
 * SystemCode inside. Expected system texts are fetched at run time from strerror, SystemErrorText
 * or the error_code itself, so no platform's wording is fixed here.
 */
#include "base/syserror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>

#include "base/format.h"

namespace base {
namespace {

TEST(SystemErrorTest, FromErrnoKeepsTheCode) {
  struct Case {
    int errnum;
    // A different errno that must not match: ENOENT is tried against EACCES and the other way
    // round, which would catch a comparison that looks at the kind alone.
    int other;
  };
  Case cases[] = {{ENOENT, EACCES}, {EACCES, ENOENT}, {EEXIST, EISDIR}, {EINVAL, ENOSPC}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnum);
    Error err = Error::FromErrno(c.errnum, "open state");
    EXPECT_EQ(err.Message(), std::string("open state: ") + std::strerror(c.errnum));
    EXPECT_TRUE(err.Is(kSystemError));
    EXPECT_TRUE(IsSystemError(err, ErrnoCode(c.errnum)));
    EXPECT_FALSE(IsSystemError(err, ErrnoCode(c.other)));
    // The same number from the other kind is another failure.
    EXPECT_FALSE(IsSystemError(err, WindowsCode(static_cast<uint32_t>(c.errnum))));
    // %w keeps err as the cause, so the code has to be found behind the outer error.
    Error wrapped = Errorf("reading: %w", err);
    EXPECT_TRUE(IsSystemError(wrapped, ErrnoCode(c.errnum)));
    EXPECT_FALSE(IsSystemError(Error("plain"), ErrnoCode(c.errnum)));
  }
}

// What the file-system library reports keeps its code, and its text is the
// system's for that code.
TEST(SystemErrorTest, FromFileSystemLibraryKeepsTheCode) {
  std::error_code ec;
  // The parent does not exist, so this fails, and the overload with ec reports it without
  // throwing. The native number differs between platforms, which is why the code is read from the
  // detail below instead of being spelled out.
  std::filesystem::create_directory("no-such-parent-of-this/child", ec);
  ASSERT_TRUE(ec);
  Error err = Error::FromSystem(ec, "create child");
  EXPECT_TRUE(err.Is(kSystemError));
  const SystemError* detail = err.As<SystemError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(err.Message(), "create child: " + SystemErrorText(detail->code));
  // Without an operation the text stands alone, with no leading ": ".
  EXPECT_EQ(Error::FromSystem(ec).Message(), SystemErrorText(detail->code));

  // std::errc values belong to the generic category, whose numbers are errno values on every
  // platform, so an errno code is expected even where the system category holds Windows codes.
  Error generic = Error::FromSystem(std::make_error_code(std::errc::permission_denied), "open");
  EXPECT_TRUE(IsSystemError(generic, ErrnoCode(EACCES)));
  EXPECT_EQ(generic.Message(), std::string("open: ") + std::strerror(EACCES));

  // Another library's codes are no system failure; their text still shows.
  Error other = Error::FromSystem(std::make_error_code(std::future_errc::no_state), "wait");
  EXPECT_FALSE(other.Is(kSystemError));
  EXPECT_EQ(other.Message(), "wait: " + std::make_error_code(std::future_errc::no_state).message());
}

const ErrorIdentity kRefused{"refused"};

// A caller's identity goes on top of the system's: the message stays the one
// without it, and the code and kSystemError are still found.
TEST(SystemErrorTest, AnIdentityKeepsTheCode) {
  struct Case {
    const char* name;
    Error plain;
    Error with_identity;
    // Empty where the error carries no system code; the loop then expects no SystemError detail
    // either.
    std::optional<SystemCode> code;
  };
  const auto denied = std::make_error_code(std::errc::permission_denied);
  const auto no_state = std::make_error_code(std::future_errc::no_state);
  const Case cases[] = {
      {"errno", Error::FromErrno(EACCES, "open"), Error::FromErrno(EACCES, "open", &kRefused), ErrnoCode(EACCES)},
      {"errno without op", Error::FromErrno(EACCES), Error::FromErrno(EACCES, {}, &kRefused), ErrnoCode(EACCES)},
      {"Windows code", Error::FromWindowsError(5, "open"), Error::FromWindowsError(5, "open", &kRefused),
       WindowsCode(5)},
      {"known kind", Error::FromSystem(WindowsCode(5), "open"), Error::FromSystem(WindowsCode(5), "open", &kRefused),
       WindowsCode(5)},
      {"file-system library", Error::FromSystem(denied, "open"), Error::FromSystem(denied, "open", &kRefused),
       ErrnoCode(EACCES)},
      {"another library", Error::FromSystem(no_state, "wait"), Error::FromSystem(no_state, "wait", &kRefused),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.with_identity.Message(), c.plain.Message());
    EXPECT_TRUE(c.with_identity.Is(kRefused));
    EXPECT_FALSE(c.plain.Is(kRefused));
    EXPECT_EQ(c.with_identity.Is(kSystemError), c.code.has_value());
    if (c.code) {
      EXPECT_TRUE(IsSystemError(c.with_identity, *c.code));
      // Ends the test on a null detail, before the two lines below dereference it.
      ASSERT_NE(c.with_identity.As<SystemError>(), nullptr);
      EXPECT_EQ(c.with_identity.As<SystemError>()->code, *c.code);
      // None of these errors began as an NT status, so there is none to report.
      EXPECT_FALSE(c.with_identity.As<SystemError>()->nt_status.has_value());
    } else {
      EXPECT_EQ(c.with_identity.As<SystemError>(), nullptr);
    }
  }
}

}  // namespace
}  // namespace base
