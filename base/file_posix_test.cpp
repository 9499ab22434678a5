#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "base/file_posix.h"
#include "base/syserror.h"
#include "harness/result_matchers.h"

namespace base {
namespace {

const ErrorIdentity kRefused{"refused by the test"};

// A fresh directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = std::filesystem::temp_directory_path() / "tessel-file-XXXXXX";
    path_ = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The facts come from the opened file itself, a link is shown as a link and
// not followed, and the check's error ends the read as it is.
TEST(ReadFileCheckedPosixTest, FactsOfTheOpenedFile) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file_path = dir.Join("f");
  ASSERT_TRUE(WriteFilePlain(file_path, AsBytes("content"), 0600).has_value());
  const std::string* file = &file_path;
  std::string link = dir.Join("link");
  ASSERT_EQ(::symlink(file->c_str(), link.c_str()), 0);
  const std::string me = "S-1-22-1-" + std::to_string(::geteuid());

  std::vector<OpenedFacts> seen;
  auto record = [&](const OpenedFacts& f) -> Result<void> {
    seen.push_back(f);
    return {};
  };
  auto read = ReadFileChecked(*file, record);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(std::string(read->begin(), read->end()), "content");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].link);
  EXPECT_EQ(seen[0].kind, FileKind::kRegular);
  EXPECT_EQ(seen[0].owner, me);

  seen.clear();
  auto linked = ReadFileChecked(link, record);
  EXPECT_THAT(linked, harness::FailedWithMessage("open " + link + ": Too many levels of symbolic links"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].link);

  auto refused =
      ReadFileChecked(*file, [](const OpenedFacts&) -> Result<void> { return Error("not this one", kRefused); });
  EXPECT_THAT(refused, harness::FailedWith(kRefused, "not this one"));

  auto missing = ReadFileChecked(dir.Join("none"), record);
  EXPECT_THAT(missing, harness::FailedWith(kErrNotExist));

  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  ASSERT_EQ(::chown(file->c_str(), 1234, 1234), 0);
  seen.clear();
  ASSERT_TRUE(ReadFileChecked(*file, record).has_value());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].owner, "S-1-22-1-1234");
}

// The errno itself comes back, not only its text.
TEST(FileErrnoTest, FailuresKeepTheErrno) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("sub").c_str(), 0700), 0);
  struct Case {
    std::string what;
    Result<void> got;
    int want;
  };
  auto fails = [](auto r) -> Result<void> {
    if (r) return {};
    return r.error();
  };
  Case cases[] = {
      {"read missing", fails(ReadFile(dir.Join("missing"))), ENOENT},
      {"remove directory", RemoveFile(dir.Join("sub")), EISDIR},
      {"write to directory", WriteFilePlain(dir.Join("sub"), {}, 0600), EISDIR},
      {"zero byte", fails(Stat(dir.Join(std::string("a\0b", 3)))), EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(c.got, harness::FailedWithCode(ErrnoCode(c.want)));
  }
}

}  // namespace
}  // namespace base
