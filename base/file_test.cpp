#include "base/file.h"

#include <gtest/gtest.h>

#include "base/syserror.h"
#include "harness/result_matchers.h"

#include <filesystem>
#include <random>
#include <string>

namespace base {
namespace {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("tessel-file-test-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // `name` inside the directory, as the UTF-8 text that base's functions take.
  std::string Join(std::string_view name) const {
    return reinterpret_cast<const char*>(
        (path_ / fs::path(std::u8string(name.begin(), name.end()))).u8string().c_str());
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Bytes Content(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(FileTest, WriteThenReadRoundTrips) {
  TempDir dir;
  std::string big(200 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  struct Case {
    std::string name;
    std::string content;
  };
  Case cases[] = {
      {"empty", ""},
      {"text", "hello\r\nworld\n"},
      {"zero bytes inside", std::string("a\0b\0", 4)},
      {"larger than one read", big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Join("f");
    ASSERT_TRUE(WriteFilePlain(path, Content(c.content), 0600).has_value());
    auto got = ReadFile(path);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, Content(c.content));
    auto info = Stat(path);
    ASSERT_TRUE(info.has_value()) << info.error().Message();
    EXPECT_EQ(info->kind, FileKind::kRegular);
    EXPECT_EQ(info->size, c.content.size());
  }
}

TEST(FileTest, WriteTruncatesLongerContent) {
  TempDir dir;
  std::string path = dir.Join("f");
  ASSERT_TRUE(WriteFilePlain(path, Content("a much longer first content"), 0600).has_value());
  ASSERT_TRUE(WriteFilePlain(path, Content("short"), 0600).has_value());
  auto got = ReadFile(path);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, Content("short"));
}

TEST(FileTest, MissingPathsAreNotExist) {
  TempDir dir;
  struct Case {
    std::string what;
    std::string path;
  };
  Case cases[] = {
      {"missing file", dir.Join("missing")},
      {"missing parent", dir.Join("no-such-dir/missing")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = ReadFile(c.path);
    EXPECT_THAT(read, harness::FailedWith(kErrNotExist, testing::StartsWith("open " + c.path + ": ")));

    auto st = Stat(c.path);
    EXPECT_THAT(st, harness::FailedWith(kErrNotExist, testing::StartsWith("stat " + c.path + ": ")));

    auto rm = RemoveFile(c.path);
    EXPECT_THAT(rm, harness::FailedWith(kErrNotExist, testing::StartsWith("remove " + c.path + ": ")));
  }
  // Writing into a missing directory fails the same way and creates nothing.
  auto w = WriteFilePlain(dir.Join("no-such-dir/f"), Content("x"), 0600);
  EXPECT_THAT(w, harness::FailedWith(kErrNotExist));
  EXPECT_FALSE(fs::exists(dir.path() / "no-such-dir"));
}

// A failure names the step and the path, and keeps the code that the system
// gave, whose text ends the message.
TEST(FileTest, FailuresCarryTheSystemCode) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  std::string missing = dir.Join("missing");
  std::string sub = dir.Join("sub");
  struct Case {
    std::string what;
    std::string want_prefix;
    Result<void> got;
  };
  auto fails = [](auto r) -> Result<void> {
    if (r) return {};
    return r.error();
  };
  Case cases[] = {
      {"read missing", "open " + missing, fails(ReadFile(missing))},
      {"stat missing", "stat " + missing, fails(Stat(missing))},
      {"remove missing", "remove " + missing, fails(RemoveFile(missing))},
      {"write into missing directory", "open " + dir.Join("missing/f"),
       WriteFilePlain(dir.Join("missing/f"), Content("x"), 0600)},
      {"remove directory", "remove " + sub, RemoveFile(sub)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.got.has_value());
    const SystemError* code = c.got.error().As<SystemError>();
    ASSERT_NE(code, nullptr) << c.got.error().Message();
    EXPECT_THAT(c.got, harness::FailedWith(kSystemError, c.want_prefix + ": " + SystemErrorText(code->code)));
    EXPECT_TRUE(IsSystemError(c.got.error(), code->code));
  }
}

TEST(FileTest, StatTellsDirectoriesFromFiles) {
  TempDir dir;
  auto info = Stat(dir.Join(""));
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_EQ(info->kind, FileKind::kDirectory);
  fs::create_directory(dir.path() / "sub");
  info = Stat(dir.Join("sub"));
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_EQ(info->kind, FileKind::kDirectory);
}

TEST(FileTest, DirectoryIsNeitherReadNorRemovedAsAFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  std::string sub = dir.Join("sub");
  auto read = ReadFile(sub);
  ASSERT_FALSE(read.has_value());
  EXPECT_FALSE(read.error().Is(kErrNotExist));
  auto rm = RemoveFile(sub);
  ASSERT_FALSE(rm.has_value());
  EXPECT_FALSE(rm.error().Is(kErrNotExist));
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));
}

TEST(FileTest, RemoveDeletesTheFile) {
  TempDir dir;
  std::string path = dir.Join("f");
  ASSERT_TRUE(WriteFilePlain(path, Content("x"), 0600).has_value());
  ASSERT_TRUE(RemoveFile(path).has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "f"));
  EXPECT_THAT(Stat(path), harness::FailedWith(kErrNotExist));
}

// A zero character would otherwise cut the name short and hit another file.
TEST(FileTest, ZeroCharacterInPathIsRefused) {
  TempDir dir;
  std::string path = dir.Join("a") + std::string(1, '\0') + "b";
  EXPECT_FALSE(WriteFilePlain(path, Content("x"), 0600).has_value());
  EXPECT_FALSE(ReadFile(path).has_value());
  auto st = Stat(path);
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(st.error().Is(kErrNotExist));
  EXPECT_FALSE(RemoveFile(path).has_value());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// UTF-8 names reach the file system as the same characters, not as bytes of a
// local code page.
TEST(FileTest, NonASCIINamesKeepTheirCharacters) {
  TempDir dir;
  const std::string name = "\xc3\xa9t\xc3\xa9-\xe7\x8a\xb6\xe6\x80\x81-\xf0\x9f\x94\x91";
  std::string path = dir.Join(name);
  ASSERT_TRUE(WriteFilePlain(path, Content("content"), 0600).has_value());
  auto got = ReadFile(path);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, Content("content"));
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    ++entries;
    std::u8string listed = e.path().filename().u8string();
    EXPECT_EQ(std::string(listed.begin(), listed.end()), name);
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace base
