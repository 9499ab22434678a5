#include "base/syserror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>

#include "base/format.h"

namespace base {
namespace {

TEST(SystemErrorTest, FromErrnoKeepsTheCode) {
  struct Case {
    int errnum;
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
    Error wrapped = Errorf("reading: %w", err);
    EXPECT_TRUE(IsSystemError(wrapped, ErrnoCode(c.errnum)));
    EXPECT_FALSE(IsSystemError(Error("plain"), ErrnoCode(c.errnum)));
  }
}

// What the file-system library reports keeps its code, and its text is the
// system's for that code.
TEST(SystemErrorTest, FromFileSystemLibraryKeepsTheCode) {
  std::error_code ec;
  std::filesystem::create_directory("no-such-parent-of-this/child", ec);
  ASSERT_TRUE(ec);
  Error err = SystemErrorFrom(ec, "create child");
  EXPECT_TRUE(err.Is(kSystemError));
  const SystemError* detail = err.As<SystemError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(err.Message(), "create child: " + SystemErrorText(detail->code));
  EXPECT_EQ(SystemErrorFrom(ec).Message(), SystemErrorText(detail->code));

  Error generic = SystemErrorFrom(std::make_error_code(std::errc::permission_denied), "open");
  EXPECT_TRUE(IsSystemError(generic, ErrnoCode(EACCES)));
  EXPECT_EQ(generic.Message(), std::string("open: ") + std::strerror(EACCES));

  // Another library's codes are no system failure; their text still shows.
  Error other = SystemErrorFrom(std::make_error_code(std::future_errc::no_state), "wait");
  EXPECT_FALSE(other.Is(kSystemError));
  EXPECT_EQ(other.Message(), "wait: " + std::make_error_code(std::future_errc::no_state).message());
}

}  // namespace
}  // namespace base
