#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/utf16.h"
#include "harness/result_matchers.h"
#include "ipn/store/helpers_test.h"
#include "ipn/store/store_internal.h"
#include "paths/paths.h"

namespace store {
namespace {

namespace fs = std::filesystem;

class FileStoreWinTest : public ScratchTest {};

// The state directory is held from its check to the last write, without
// sharing its deletion: it cannot be renamed away and replaced by another
// directory (or a junction) while the store may still write into it.
TEST_F(FileStoreWinTest, DirectoryCannotBeSwappedWhileTheStoreIsOpen) {
  auto opened = NewFileStore(log_.Logf(), Path("tessel\\server-state.conf"));
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  std::wstring from = base::ToUTF16(Path("tessel"));
  std::wstring to = base::ToUTF16(Path("tessel.checked"));
  BOOL moved = MoveFileExW(from.c_str(), to.c_str(), 0);
  DWORD err = moved ? ERROR_SUCCESS : GetLastError();
  EXPECT_FALSE(moved) << "the checked state directory was renamed while the store held it";
  if (moved) {
    fs::create_directory(Path("tessel"));
    base::Bytes secret = {'k', 'e', 'y'};
    EXPECT_THAT((*opened)->WriteState("_machinekey", secret), harness::FailedWith(paths::kErrStateLink));
    EXPECT_FALSE(fs::exists(Path("tessel\\server-state.conf")));
  } else {
    EXPECT_TRUE(err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED) << err;
  }
  opened->reset();
  EXPECT_TRUE(MoveFileExW(from.c_str(), to.c_str(), 0)) << "still held after the store closed: " << GetLastError();
}

}  // namespace
}  // namespace store
