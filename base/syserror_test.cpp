#include "base/syserror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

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

}  // namespace
}  // namespace base
